// States, end of stream and the elements at work, run in-process.
#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "run_helpers.h"

using Seen = std::vector<std::string>;

// PAUSED answers ASYNC because the sinks preroll on their own; waiting with FMX_CLOCK_TIME_NONE
// blocks until that finishes, after which nothing is pending.
TEST(Pipeline, PrerollIsAsyncThenPlaysToOneEndOfStream) {
  ObjectRef top(parse_or_fail("tonesrc num-buffers=3 ! tee name=t t. ! queue ! nullsink t. ! queue ! nullsink"));
  EXPECT_EQ(fmx_element_set_state(top.element(), FMX_STATE_PAUSED), FMX_STATE_CHANGE_ASYNC);
  FmxState state, pending;
  EXPECT_EQ(fmx_element_get_state(top.element(), &state, &pending, FMX_CLOCK_TIME_NONE), FMX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ(state, FMX_STATE_PAUSED);
  EXPECT_EQ(pending, FMX_STATE_VOID_PENDING);
  EXPECT_EQ(play_to_end(top.element()), Seen({"eos pipeline"}));
  // Both sinks had it; the pipeline said so once.
  FmxBus *bus = fmx_element_get_bus(top.element());
  // A zero timeout only looks at what is already queued: no second end-of-stream message is
  // waiting.
  EXPECT_EQ(fmx_bus_poll(bus, FMX_MESSAGE_EOS, 0), nullptr);
  fmx_object_unref(bus);
}

// The sink may finish while the pipeline is still on its way to PLAYING;
// the pipeline's end of stream must still come after its own change to
// PLAYING, which programs wait for. Many short runs give the race room.
TEST(Pipeline, EndOfStreamFollowsThePipelinesChangeToPlaying) {
  for (int run = 0; run < 200; ++run) {
    ObjectRef top(parse_or_fail("nullsrc num-buffers=1 ! nullsink"));
    FmxBus *bus = fmx_element_get_bus(top.element());
    fmx_element_set_state(top.element(), FMX_STATE_PAUSED);
    // Waiting for preroll here leaves only the change from PAUSED to PLAYING to race with the end
    // of stream.
    fmx_element_get_state(top.element(), nullptr, nullptr, FMX_CLOCK_TIME_NONE);
    fmx_element_set_state(top.element(), FMX_STATE_PLAYING);
    bool playing_seen = false;
    while (FmxMessage *message = fmx_bus_poll(
               bus, static_cast<FmxMessageType>(FMX_MESSAGE_EOS | FMX_MESSAGE_STATE_CHANGED), 10 * FMX_SECOND)) {
      FmxMessageType type = fmx_message_get_type(message);
      // Children post state changes too; only the pipeline's own change to PLAYING counts.
      if (type == FMX_MESSAGE_STATE_CHANGED && fmx_message_get_src(message) == top.object) {
        FmxState new_state;
        fmx_message_parse_state_changed(message, nullptr, &new_state, nullptr);
        playing_seen |= new_state == FMX_STATE_PLAYING;
      }
      fmx_message_unref(message);
      if (type == FMX_MESSAGE_EOS) break;
    }
    fmx_element_set_state(top.element(), FMX_STATE_NULL);
    fmx_object_unref(bus);
    // Checked after cleanup, so a failed run still leaves the pipeline stopped and the bus
    // released.
    ASSERT_TRUE(playing_seen) << "run " << run;
  }
}

// Live sources do not preroll, so PAUSED answers NO_PREROLL; they never end by themselves, so an
// end-of-stream event is sent, and both branches together yield one pipeline message.
TEST(Pipeline, LiveSourcesSkipPrerollAndTakeEndOfStreamEvents) {
  ObjectRef top(parse_or_fail("tonesrc is-live=true ! nullsink tonesrc is-live=true ! nullsink"));
  EXPECT_EQ(fmx_element_set_state(top.element(), FMX_STATE_PAUSED), FMX_STATE_CHANGE_NO_PREROLL);
  EXPECT_EQ(fmx_element_set_state(top.element(), FMX_STATE_PLAYING), FMX_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE(fmx_element_send_event(top.element(), fmx_event_new_eos()));
  EXPECT_EQ(play_to_end(top.element()), Seen({"eos pipeline"}));
}

// A filesink without a location refuses the change, and the error is already on the bus when
// set_state returns, so a zero timeout finds it; describe drops the 0 of "filesink0".
TEST(Pipeline, RefusedStateLeavesAnErrorOnTheBus) {
  ObjectRef top(parse_or_fail("tonesrc ! filesink"));
  EXPECT_EQ(fmx_element_set_state(top.element(), FMX_STATE_PAUSED), FMX_STATE_CHANGE_FAILURE);
  FmxBus *bus = fmx_element_get_bus(top.element());
  FmxMessage *message = fmx_bus_poll(bus, FMX_MESSAGE_ERROR, 0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(describe(message), "error filesink: No file name specified for writing.");
  fmx_message_unref(message);
  fmx_object_unref(bus);
  fmx_element_set_state(top.element(), FMX_STATE_NULL);
}

// error-after=1 makes passthru fail on its first buffer while the pipeline is still prerolling;
// going to NULL afterwards must succeed instead of blocking.
TEST(Pipeline, StoppingDuringAFailedPrerollDoesNotHang) {
  ObjectRef top(parse_or_fail("tonesrc ! passthru error-after=1 ! nullsink"));
  EXPECT_EQ(fmx_element_set_state(top.element(), FMX_STATE_PAUSED), FMX_STATE_CHANGE_ASYNC);
  FmxBus *bus = fmx_element_get_bus(top.element());
  FmxMessage *message = fmx_bus_poll(bus, FMX_MESSAGE_ERROR, -1);
  EXPECT_EQ(describe(message), "error passthru: Failed after 1 buffers as requested.");
  fmx_message_unref(message);
  fmx_object_unref(bus);
  EXPECT_EQ(fmx_element_set_state(top.element(), FMX_STATE_NULL), FMX_STATE_CHANGE_SUCCESS);
}

TEST(Pipeline, NothingStaysAliveAfterARun) {
  fmx_deinit();  // the shared clock is made afresh when needed
  gint before = fmx_alloc_trace_live_all();
  {
    // The inner scope releases the pipeline before the second count is taken.
    ObjectRef top(parse_or_fail("tonesrc num-buffers=2 ! tagsetter title=t ! gain volume=2 ! wavwriter ! nullsink"));
    play_to_end(top.element());
  }
  fmx_deinit();  // lets the shared clock go
  EXPECT_EQ(fmx_alloc_trace_live_all(), before);
}

namespace {

std::string temp_path(const char *name) {
  char *path = g_build_filename(g_get_tmp_dir(), name, NULL);
  std::string copy = path;
  g_free(path);
  return copy;
}

// Any read failure yields an empty string, which then fails the size checks instead of crashing.
std::string read_file(const std::string &path) {
  char *data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "";
  std::string copy(data, size);
  g_free(data);
  return copy;
}

void write_file(const std::string &path, const std::string &data) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), data.data(), (gssize)data.size(), nullptr));
}

Seen read_wav(const std::string &path) {
  ObjectRef top(parse_or_fail("filesrc location=\"" + path + "\" ! wavreader ! nullsink"));
  return play_to_end(top.element());
}

// Least significant byte first: 800 is 0x320, giving 0x20, 0x03, 0, 0.
std::string le32(guint32 v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(guint16 v) { return std::string{char(v), char(v >> 8)}; }

// The 16-byte PCM form; frame is the bytes of one sample across all channels, so one channel of 16
// bits at 8000 Hz gives frame 2 and a byte rate of 16000.
std::string fmt_chunk(guint16 tag, guint16 channels, guint32 rate, guint16 bits) {
  guint16 frame = (guint16)(channels * bits / 8);
  return "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) + le32(rate * frame) + le16(frame) + le16(bits);
}

// The RIFF size counts "WAVE" and the chunks, not the 8 bytes of "RIFF" and the size field.
std::string riff(const std::string &chunks) { return "RIFF" + le32((guint32)chunks.size() + 4) + "WAVE" + chunks; }

}  // namespace

// Two buffers of 100 samples make 200 four-byte floats, 800 data bytes; the 58-byte header is 12
// for RIFF, 26 for fmt with an 18-byte body, 12 for fact and 8 for the data header, which puts the
// format tag at 20, the sample count at 46 and the data size at 54.
TEST(Wav, FloatSamplesSurviveARoundTrip) {
  std::string path = temp_path("flowmix-float-test.wav");
  ObjectRef writer(parse_or_fail("tonesrc num-buffers=2 samplesperbuffer=100 ! audio/x-raw-float,rate=1000 ! "
                                 "tagsetter comment=hello ! wavwriter ! filesink location=\"" +
                                 path + "\""));
  EXPECT_EQ(play_to_end(writer.element()), Seen({"tag filesink: taglist, comment=(string)hello;", "eos pipeline"}));
  std::string data = read_file(path);
  ASSERT_GE(data.size(), 58u + 800u);
  EXPECT_EQ(data.substr(20, 2), le16(3));           // IEEE float
  EXPECT_EQ(data.substr(46, 4), le32(200));         // the fact chunk's sample count
  EXPECT_EQ(data.substr(54, 4), le32(800));         // data bytes
  EXPECT_EQ(data.substr(4, 4), le32((guint32)data.size() - 8));
  // The reader posts its own codec tag first, with bitrate 32000 = 1000 Hz times 32 bits for one
  // channel, then the comment read back from the file.
  EXPECT_EQ(read_wav(path),
            Seen({"tag nullsink: taglist, audio-codec=(string)\"Uncompressed 32-bit IEEE float audio\", "
                  "bitrate=(uint)32000;",
                  "tag nullsink: taglist, comment=(string)hello;", "eos pipeline"}));
  g_unlink(path.c_str());
}

TEST(Wav, ReaderHandlesOddInput) {
  std::string path = temp_path("flowmix-odd-test.wav");
  // 16-bit mono at 8000 Hz, so the reader's tag reports bitrate 128000 = 8000 times 16.
  std::string pcm = fmt_chunk(1, 1, 8000, 16);
  // LIST size 16 = "INFO" 4 + the INAM header 8 + "hi" with its terminator, 3 bytes, padded to 4
  // by the final '\0'.
  std::string info = "LIST" + le32(4 + 8 + 4) + "INFO" + "INAM" + le32(3) + "hi" + std::string(1, '\0') + '\0';
  struct Case {
    const char *what;
    std::string bytes;
    Seen expected;
  } cases[] = {
      {"tags before the data, an odd unknown chunk",
       riff(pcm + info + "junk" + le32(3) + "abc" + '\0' + "data" + le32(4) + "\1\0\2\0"),
       {"tag nullsink: taglist, title=(string)hi;",
        "tag nullsink: taglist, audio-codec=(string)\"Uncompressed 16-bit PCM audio\", bitrate=(uint)128000;",
        "eos pipeline"}},
      {"unfinished length: data runs to the end", riff(pcm + "data" + le32(0) + "\1\0\2\0\3"),
       {"tag nullsink: taglist, audio-codec=(string)\"Uncompressed 16-bit PCM audio\", bitrate=(uint)128000;",
        "eos pipeline"}},
      {"not RIFF", "RIFX" + le32(4) + "WAVE", {"error wavreader: Not a WAV file."}},
      {"8-bit samples", riff(fmt_chunk(1, 1, 8000, 8) + "data" + le32(2) + "ab"),
       {"error wavreader: Unsupported WAV format 1 with 8 bits per sample."}},
      {"no channels", riff(fmt_chunk(1, 0, 8000, 16)), {"error wavreader: Invalid WAV format: 0 channels at 8000 Hz."}},
      {"data before format", riff("data" + le32(2) + "ab"), {"error wavreader: WAV data before its format."}},
      {"truncated header", "RIFF" + le32(100), {"error wavreader: No WAV audio found in the stream."}},
      {"empty file", "", {"error wavreader: No WAV audio found in the stream."}},
  };
  // The one file is rewritten for each case, and each run must end in exactly the listed messages;
  // the "unfinished length" case declares a data size of 0 with five bytes after it.
  for (const Case &c : cases) {
    write_file(path, c.bytes);
    EXPECT_EQ(read_wav(path), c.expected) << c.what;
  }
  g_unlink(path.c_str());
}

// The pipeline-description parser: what it builds and the errors it reports.
#include <gtest/gtest.h>

#include <string>

#include "run_helpers.h"

namespace {

// A parse can both build something and report an error, so the two are kept apart: a bad property
// or a failed link still leaves an element.
struct Outcome {
  bool built;
  int error_code;  // 0: none
  std::string error_text;
  std::string top;  // factory of what was returned
};

// The element is held only for this call and released on return; its factory name shows whether a
// pipeline, a bin or a bare element came back.
Outcome parse(const char *description) {
  GError *error = nullptr;
  ObjectRef element(fmx_parse_launch(description, &error));
  // The message is copied here, before g_clear_error frees it.
  Outcome outcome{element.object != nullptr, error ? error->code : 0, error ? error->message : "", ""};
  if (element.object) outcome.top = fmx_element_get_factory_name(element.element());
  g_clear_error(&error);
  return outcome;
}

// True when any pad of src, request pads included, has a peer whose parent is sink; a name not
// found in top gives false.
bool linked(FmxElement *top, const char *src, const char *sink) {
  ObjectRef from(fmx_bin_get_by_name(FMX_BIN(top), src));
  ObjectRef to(fmx_bin_get_by_name(FMX_BIN(top), sink));
  if (!from.object || !to.object) return false;
  for (GList *l = fmx_element_get_pads(from.element()); l; l = l->next) {
    FmxPad *peer = fmx_pad_get_peer(FMX_PAD(l->data));
    if (peer && fmx_pad_get_parent_element(peer) == to.element()) return true;
  }
  return false;
}

}  // namespace

// A lone element comes back unwrapped and a bracketed group as a bin; an unknown element inside a
// chain, or a second use of a name, still builds something, the latter leaving the first tonesrc
// as top.
TEST(Parse, Outcomes) {
  struct Case {
    const char *description;
    Outcome expected;
  } cases[] = {
      {"tonesrc ! nullsink", {true, 0, "", "pipeline"}},
      {"tonesrc", {true, 0, "", "tonesrc"}},
      {"( tonesrc ! nullsink )", {true, 0, "", "bin"}},
      {"nosuch", {false, FMX_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"nosuch\"", ""}},
      {"tonesrc ! nosuch ! nullsink", {true, FMX_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"nosuch\"", "pipeline"}},
      {"tonesrc name=s volume=2", {true, FMX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                                   "could not set property \"volume\" in element \"s\" to \"2\"", "tonesrc"}},
      {"nullsink name=k last-message=x", {true, FMX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
                                          "could not set property \"last-message\" in element \"k\" to \"x\"",
                                   "nullsink"}},
      {"tonesrc name=s ! wavreader name=r", {true, FMX_PARSE_ERROR_LINK, "could not link s to r", "pipeline"}},
      {"tonesrc name=a b. ! nullsink", {true, FMX_PARSE_ERROR_LINK, "no element named \"b\" - omitting link",
                                        "pipeline"}},
      {"tonesrc name=a nullsrc name=a", {true, FMX_PARSE_ERROR_SYNTAX, "name \"a\" is used twice", "tonesrc"}},
      {"", {false, FMX_PARSE_ERROR_EMPTY, "empty pipeline not allowed", ""}},
      {"  ", {false, FMX_PARSE_ERROR_EMPTY, "empty pipeline not allowed", ""}},
      {"! nullsink", {false, FMX_PARSE_ERROR_SYNTAX, "syntax error: a link has no source", ""}},
      {"tonesrc !", {false, FMX_PARSE_ERROR_SYNTAX, "syntax error: a link has no target", ""}},
      {"tonesrc )", {false, FMX_PARSE_ERROR_SYNTAX, "syntax error: unexpected \")\"", ""}},
      {"freq=3", {false, FMX_PARSE_ERROR_SYNTAX, "syntax error: property \"freq=3\" without an element", ""}},
      {"tagsetter title=\"open", {false, FMX_PARSE_ERROR_SYNTAX, "syntax error: unterminated quote", ""}},
  };
  // All four fields are compared for each case, with the description as context on failure.
  for (const Case &c : cases) {
    Outcome got = parse(c.description);
    EXPECT_EQ(got.built, c.expected.built) << c.description;
    EXPECT_EQ(got.error_code, c.expected.error_code) << c.description;
    EXPECT_EQ(got.error_text, c.expected.error_text) << c.description;
    EXPECT_EQ(got.top, c.expected.top) << c.description;
  }
}

// One hundred levels of brackets around one element exceed the parser's nesting limit and are
// refused as a syntax error instead of being built.
TEST(Parse, DeepNestingIsASyntaxError) {
  std::string deep(100, '(');
  deep += "tonesrc";
  deep += std::string(100, ')');
  Outcome got = parse(deep.c_str());
  EXPECT_FALSE(got.built);
  EXPECT_EQ(got.error_text, "syntax error: bins nested too deeply");
}

// "t." takes the tee's next free output, while "t.src7" asks for a request pad of that exact name,
// checked below; the double spaces only separate the chains.
TEST(Parse, NamedElementsAndRequestPads) {
  ObjectRef top(parse_or_fail("tonesrc ! tee name=t  t. ! queue name=q1 ! nullsink name=s1  "
                              "t.src7 ! queue name=q2 ! nullsink name=s2"));
  ASSERT_NE(top.object, nullptr);
  EXPECT_TRUE(linked(top.element(), "t", "q1"));
  EXPECT_TRUE(linked(top.element(), "t", "q2"));
  ObjectRef tee(fmx_bin_get_by_name(FMX_BIN(top.object), "t"));
  EXPECT_NE(fmx_element_get_static_pad(tee.element(), "src7"), nullptr);
}

// Linking to a bin reaches its first inner element and linking from it leaves from its last, so
// the links run from s to g and from p to k.
TEST(Parse, BinsLinkThroughTheirInnerElements) {
  ObjectRef top(parse_or_fail("tonesrc name=s ! ( name=b gain name=g ! passthru name=p ) ! nullsink name=k"));
  ASSERT_NE(top.object, nullptr);
  EXPECT_TRUE(linked(top.element(), "s", "g"));
  EXPECT_TRUE(linked(top.element(), "p", "k"));
}

// A caps string between links becomes a capsfilter with the default name capsfilter0; the untyped
// channels=2 reads back as (int)2.
TEST(Parse, CapsBecomeAFilter) {
  ObjectRef top(parse_or_fail("tonesrc ! audio/x-raw-int, rate=(int)8000, channels=2 ! nullsink"));
  ASSERT_NE(top.object, nullptr);
  ObjectRef filter(fmx_bin_get_by_name(FMX_BIN(top.object), "capsfilter0"));
  ASSERT_NE(filter.object, nullptr);
  FmxCaps *caps = nullptr;
  g_object_get(filter.object, "caps", &caps, NULL);
  char *text = fmx_caps_to_string(caps);
  EXPECT_STREQ(text, "audio/x-raw-int, rate=(int)8000, channels=(int)2");
  g_free(text);
  fmx_caps_unref(caps);
}

// Each argument stays one token, so the spaces and quotes in the title value survive without
// escaping.
TEST(Parse, ArgumentVectorKeepsSpacesInValues) {
  const char *argv[] = {"tagsetter", "title=A \"quoted\" title", "!", "nullsink", nullptr};
  GError *error = nullptr;
  ObjectRef top(fmx_parse_launchv(argv, &error));
  ASSERT_EQ(error, nullptr) << error->message;
  ObjectRef setter(fmx_bin_get_by_name(FMX_BIN(top.object), "tagsetter0"));
  char *title = nullptr;
  g_object_get(setter.object, "title", &title, NULL);
  EXPECT_STREQ(title, "A \"quoted\" title");
  g_free(title);
}

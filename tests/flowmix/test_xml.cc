// Saving pipelines as XML and loading them back.
#include <gtest/gtest.h>

#include <string>

#include "run_helpers.h"

// Returns the saved text as a copy and frees the framework's string.
static std::string save(FmxElement *element) {
  char *text = fmx_xml_write_string(element);
  std::string copy = text;
  g_free(text);
  return copy;
}

// Each pipeline is saved, loaded and saved again, and the second text must match the first; the
// cases cover caps, request pads, a named nested bin and a value that needs XML escaping.
TEST(Xml, SavedPipelinesLoadBackTheSame) {
  const char *descriptions[] = {
      "tonesrc freq=1000 wave=square num-buffers=3 ! audio/x-raw-float,rate=8000 ! wavwriter ! filesink location=a.wav",
      "tonesrc ! tee name=t t. ! queue max-size-buffers=5 ! nullsink t.src4 ! queue ! nullsink sync=true",
      "( name=inner tonesrc ! gain volume=0.25 ) ! tagsetter title=\"x & <y>\" date=2020-01-02 ! nullsink",
  };
  for (const char *description : descriptions) {
    ObjectRef top(parse_or_fail(description));
    std::string first = save(top.element());
    FmxXml *xml = fmx_xml_new();
    ASSERT_TRUE(fmx_xml_parse_memory(xml, first.data(), first.size(), nullptr))
        << description << ": " << fmx_xml_get_error(xml);
    GList *tops = fmx_xml_get_topelements(xml);
    ASSERT_NE(tops, nullptr);
    // Only the first top element is saved again and compared.
    EXPECT_EQ(save(FMX_ELEMENT(tops->data)), first) << description;
    fmx_object_unref(xml);
  }
}

// Each document must fail with exactly this reason and leave no top elements; the last case
// carries the XML parser's own message with its line.
TEST(Xml, BadDocumentsAreRefusedWithAReason) {
  struct Case {
    const char *document;
    const char *reason;
  } cases[] = {
      {"<flowmix><element name='a' type='nosuch'/></flowmix>", "unknown element type \"nosuch\""},
      {"<flowmix><element name='a'/></flowmix>", "an element needs a name and a type"},
      {"<flowmix><element name='a' type='tonesrc'><property name='freq'>high</property></element></flowmix>",
       "could not set property \"freq\" of \"a\" to \"high\""},
      {"<flowmix><element name='a' type='tonesrc'><element name='b' type='nullsink'/></element></flowmix>",
       "element \"a\" is not a bin but has children"},
      {"<flowmix><element name='a' type='tonesrc'><pad name='src' peer='b.sink'/></element></flowmix>",
       "no pad \"b.sink\" to link with"},
      {"<flowmix><element name='p' type='bin'><element name='a' type='tonesrc'/><element name='a' "
       "type='nullsink'/></element></flowmix>",
       "name \"a\" is used twice in \"p\""},
      {"<other/>", "the document is not a saved pipeline (no <flowmix> root)"},
      {"<!DOCTYPE flowmix [<!ENTITY e 'x'>]><flowmix/>", "documents with a DTD are not accepted"},
      {"<flowmix><element", "line 1: Couldn't find end of Start Tag element line 1"},
  };
  for (const Case &c : cases) {
    FmxXml *xml = fmx_xml_new();
    EXPECT_FALSE(fmx_xml_parse_memory(xml, c.document, strlen(c.document), nullptr)) << c.document;
    EXPECT_STREQ(fmx_xml_get_error(xml), c.reason) << c.document;
    EXPECT_EQ(fmx_xml_get_topelements(xml), nullptr);
    fmx_object_unref(xml);
  }
}

// One hundred nested bins exceed the loader's depth limit and are refused outright.
TEST(Xml, DeepNestingIsRefused) {
  std::string document = "<flowmix>";
  for (int i = 0; i < 100; i++) document += "<element name='b' type='bin'>";
  for (int i = 0; i < 100; i++) document += "</element>";
  document += "</flowmix>";
  FmxXml *xml = fmx_xml_new();
  EXPECT_FALSE(fmx_xml_parse_memory(xml, document.data(), document.size(), nullptr));
  EXPECT_STREQ(fmx_xml_get_error(xml), "elements nested too deeply");
  fmx_object_unref(xml);
}

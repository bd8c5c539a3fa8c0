// Saving a pipeline as XML and loading it back. The document is
//
//   <flowmix version="0.10">
//     <element name="pipeline0" type="pipeline">
//       <property name="NAME">VALUE</property>      properties that differ from defaults
//       <pad name="src" peer="ELEMENT.PAD"/>        links, written on source pads
//       <element ...>...</element>                  children of bins
//     </element>
//   </flowmix>
//
// Loading never touches the network, expands no entities and refuses
// documents that carry a DTD.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>
#include <vector>

#include "internal.h"

// After a successful parse, `topelements` holds one reference per loaded top-level element;
// `error` holds the last failure message or NULL.
struct FmxXml {
  FmxObject object;
  GList *topelements;  // counted
  char *error;
};

struct FmxXmlClass {
  FmxObjectClass parent_class;
};

G_DEFINE_TYPE(FmxXml, fmx_xml, FMX_TYPE_OBJECT)

static void fmx_xml_init(FmxXml *) {}

// Drops the loader's reference on each top-level element and empties the list; every new load
// calls this first.
static void clear_topelements(FmxXml *xml) {
  for (GList *l = xml->topelements; l; l = l->next) {
    // Elements never set going are still in NULL; the loader owns only its references.
    fmx_object_unref(l->data);
  }
  g_list_free(xml->topelements);
  xml->topelements = NULL;
}

static void fmx_xml_finalize(GObject *object) {
  FmxXml *xml = reinterpret_cast<FmxXml *>(object);
  clear_topelements(xml);
  g_free(xml->error);
  G_OBJECT_CLASS(fmx_xml_parent_class)->finalize(object);
}

static void fmx_xml_class_init(FmxXmlClass *klass) { G_OBJECT_CLASS(klass)->finalize = fmx_xml_finalize; }

FmxXml *fmx_xml_new(void) {
  // Initializes the framework on demand, so a loader can be created before fmx_init has been
  // called.
  if (!fmx_is_initialized()) fmx_init(NULL, NULL);
  return static_cast<FmxXml *>(g_object_new(fmx_xml_get_type(), "name", "xml", NULL));
}

// Borrowed list, valid until the next parse or finalize.
GList *fmx_xml_get_topelements(FmxXml *xml) { return xml->topelements; }
// Never NULL: an empty string when no failure is stored.
const char *fmx_xml_get_error(FmxXml *xml) { return xml->error ? xml->error : ""; }

// ---- writing ----

static const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

// Recursive writer: name and factory type as attributes, then properties, then links from source
// pads, then, for bins, each child in child order.
static void write_element(xmlNodePtr parent, FmxElement *element) {
  xmlNodePtr node = xmlNewChild(parent, NULL, X("element"), NULL);
  xmlNewProp(node, X("name"), X(fmx_object_get_name(FMX_OBJECT(element))));
  xmlNewProp(node, X("type"), X(fmx_element_get_factory_name(element)));
  guint n_specs;
  GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &n_specs);
  for (guint i = 0; i < n_specs; i++) {
    GParamSpec *pspec = specs[i];
    // Skips the name, which is already an attribute, properties that are not both readable and
    // writable, and construct-only ones, which fmx_util_try_set_object_arg could not set back on
    // load.
    if (strcmp(pspec->name, "name") == 0 || (pspec->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE ||
        (pspec->flags & G_PARAM_CONSTRUCT_ONLY))
      continue;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    g_object_get_property(G_OBJECT(element), pspec->name, &value);
    gboolean is_null_boxed = G_VALUE_HOLDS_BOXED(&value) && !g_value_get_boxed(&value);
    gboolean is_any_caps = G_VALUE_HOLDS(&value, FMX_TYPE_CAPS) && g_value_get_boxed(&value) &&
                           fmx_caps_is_any(static_cast<FmxCaps *>(g_value_get_boxed(&value)));
    gboolean is_null_string = G_VALUE_HOLDS_STRING(&value) && !g_value_get_string(&value);
    // Only values that differ from the default are written; unset boxed values, NULL strings and
    // ANY caps are also left out.
    if (!g_param_value_defaults(pspec, &value) && !is_null_boxed && !is_null_string && !is_any_caps) {
      char *text = fmx_value_serialize(&value);
      xmlNodePtr prop = xmlNewTextChild(node, NULL, X("property"), X(text));
      xmlNewProp(prop, X("name"), X(pspec->name));
      g_free(text);
    }
    g_value_unset(&value);
  }
  g_free(specs);
  for (GList *l = fmx_element_get_pads(element); l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    FmxPad *peer = fmx_pad_get_peer(pad);
    // Each link is written once, on its source side; sink pads and unlinked pads produce no <pad>
    // node.
    if (fmx_pad_get_direction(pad) != FMX_PAD_SRC || !peer) continue;
    // The peer is written as "ELEMENT.PAD", e.g. "sink0.sink", which the loader splits at the last
    // dot.
    char *target = g_strdup_printf("%s.%s", fmx_object_get_name(FMX_OBJECT(fmx_pad_get_parent_element(peer))),
                                   fmx_pad_get_name(peer));
    xmlNodePtr pad_node = xmlNewChild(node, NULL, X("pad"), NULL);
    xmlNewProp(pad_node, X("name"), X(fmx_pad_get_name(pad)));
    xmlNewProp(pad_node, X("peer"), X(target));
    g_free(target);
  }
  if (FMX_IS_BIN(element))
    for (GList *l = fmx_bin_get_children(FMX_BIN(element)); l; l = l->next) write_element(node, FMX_ELEMENT(l->data));
}

// Returns a new document whose root <flowmix version="0.10"> holds the element tree; the caller
// frees it.
static xmlDocPtr make_document(FmxElement *element) {
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  xmlNodePtr root = xmlNewNode(NULL, X("flowmix"));
  xmlNewProp(root, X("version"), X("0.10"));
  xmlDocSetRootElement(doc, root);
  write_element(root, element);
  return doc;
}

char *fmx_xml_write_string(FmxElement *element) {
  xmlDocPtr doc = make_document(element);
  xmlChar *text = NULL;
  int size = 0;
  // Indented output; `size` gives the byte count used for the copy below.
  xmlDocDumpFormatMemory(doc, &text, &size, 1);
  // Copied into GLib memory so callers release it with g_free instead of xmlFree.
  char *copy = g_strndup(reinterpret_cast<char *>(text), (gsize)size);
  xmlFree(text);
  xmlFreeDoc(doc);
  return copy;
}

gint64 fmx_xml_write_file(FmxElement *element, FILE *out) {
  char *text = fmx_xml_write_string(element);
  size_t size = strlen(text);
  // The byte count is returned only if every byte was written and the flush succeeded, otherwise
  // -1; the stream is not closed.
  gint64 written = fwrite(text, 1, size, out) == size && fflush(out) == 0 ? (gint64)size : -1;
  g_free(text);
  return written;
}

// ---- loading ----

namespace {

// Limit on nested <element> depth, so a deeply nested document ends with an error instead of
// recursing without bound.
constexpr int max_depth = 64;

// A <pad> seen while building, kept until later because its peer may be defined further on in the
// document.
struct PendingLink {
  FmxElement *element;
  std::string pad;
  std::string peer;
};

// Per-load state: the first error message and the links collected during building, which are
// applied only after every element exists.
struct Loader {
  std::string error;
  std::vector<PendingLink> links;

  // Only the first message is kept; it always returns false, so callers can write `return
  // fail(...)`.
  bool fail(const std::string &message) {
    if (error.empty()) error = message;
    return false;
  }

  // A missing attribute reads as an empty string; has_attribute is used where absence must be told
  // apart.
  static std::string attribute(xmlNodePtr node, const char *name) {
    xmlChar *value = xmlGetNoNsProp(node, X(name));
    std::string text = value ? reinterpret_cast<char *>(value) : "";
    xmlFree(value);
    return text;
  }

  static bool has_attribute(xmlNodePtr node, const char *name) { return xmlHasNsProp(node, X(name), NULL) != NULL; }

  // Only literal text counts: entity references are not expanded.
  static std::string text_of(xmlNodePtr node) {
    std::string text;
    for (xmlNodePtr child = node->children; child; child = child->next)
      if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
        text += reinterpret_cast<char *>(child->content);
    return text;
  }

  static bool named(xmlNodePtr node, const char *name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
  }

  // Builds one element and its subtree from an <element> node; on any failure it records the
  // error, releases the element and returns nullptr.
  FmxElement *build(xmlNodePtr node, int depth) {
    if (depth > max_depth) return fail("elements nested too deeply"), nullptr;
    if (!has_attribute(node, "type") || !has_attribute(node, "name"))
      return fail("an element needs a name and a type"), nullptr;
    std::string type = attribute(node, "type");
    std::string name = attribute(node, "name");
    FmxElement *element = fmx_element_factory_make(type.c_str(), name.c_str());
    if (!element) return fail("unknown element type \"" + type + "\""), nullptr;
    for (xmlNodePtr child = node->children; child; child = child->next) {
      if (named(child, "property")) {
        std::string prop = attribute(child, "name");
        std::string value = text_of(child);
        // Any result other than ok, including an unknown property name, fails the whole load.
        if (fmx_util_try_set_object_arg(G_OBJECT(element), prop.c_str(), value.c_str()) != FmxSetPropertyResult::ok) {
          fail("could not set property \"" + prop + "\" of \"" + name + "\" to \"" + value + "\"");
          break;
        }
      } else if (named(child, "pad")) {
        // A <pad> without a peer attribute is ignored.
        if (has_attribute(child, "peer")) links.push_back({element, attribute(child, "name"), attribute(child, "peer")});
      } else if (named(child, "element")) {
        if (!FMX_IS_BIN(element)) {
          fail("element \"" + name + "\" is not a bin but has children");
          break;
        }
        FmxElement *inner = build(child, depth + 1);
        // The nested build has already recorded the error.
        if (!inner) break;
        if (!fmx_bin_add(FMX_BIN(element), inner)) {
          // The bin did not take the child, so the reference from build is dropped here.
          fmx_object_unref(inner);
          fail("name \"" + attribute(child, "name") + "\" is used twice in \"" + name + "\"");
          break;
        }
      } else if (child->type == XML_ELEMENT_NODE) {
        // Only unknown element nodes are errors; text and comment nodes between children are
        // ignored.
        fail(std::string("unexpected <") + reinterpret_cast<const char *>(child->name) + ">");
        break;
      }
    }
    // The shared error is checked instead of a local flag, so a failure anywhere in this subtree,
    // including nested builds, discards this element.
    if (!error.empty()) {
      fmx_object_unref(element);
      return nullptr;
    }
    return element;
  }

  // Static pads are tried first, and a request pad is asked for only when no static pad has that
  // name.
  static FmxPad *find_pad(FmxElement *element, const std::string &name) {
    FmxPad *pad = fmx_element_get_static_pad(element, name.c_str());
    return pad ? pad : fmx_element_get_request_pad(element, name.c_str());
  }

  // Looks at each top-level element's own name, then inside bins through fmx_bin_get_by_name.
  static FmxElement *find_element(GList *tops, const std::string &name) {
    for (GList *l = tops; l; l = l->next) {
      FmxElement *top = FMX_ELEMENT(l->data);
      if (name == fmx_object_get_name(FMX_OBJECT(top))) return top;
      if (FMX_IS_BIN(top)) {
        FmxElement *found = fmx_bin_get_by_name(FMX_BIN(top), name.c_str());
        if (found) {
          // The reference from the lookup is dropped at once, so the caller gets a borrowed
          // pointer.
          fmx_object_unref(found);
          return found;
        }
      }
    }
    return nullptr;
  }

  // Applies links in document order and stops at the first failure.
  bool link_all(GList *tops) {
    for (const PendingLink &link : links) {
      // Split at the last dot, so element names may contain dots: "a.b.src" gives element "a.b"
      // and pad "src".
      size_t dot = link.peer.rfind('.');
      if (dot == std::string::npos) return fail("bad pad peer \"" + link.peer + "\"");
      FmxElement *peer = find_element(tops, link.peer.substr(0, dot));
      FmxPad *own = find_pad(link.element, link.pad);
      FmxPad *other = peer ? find_pad(peer, link.peer.substr(dot + 1)) : nullptr;
      if (!own || !other) return fail("no pad \"" + link.peer + "\" to link with");
      // Pairs that are already linked are skipped, so a link listed on both sides is made only
      // once.
      if (fmx_pad_get_peer(own) == other) continue;
      // Direction comes from this element's pad; if it is not a source, the peer's pad is used as
      // the source.
      FmxPad *src = fmx_pad_get_direction(own) == FMX_PAD_SRC ? own : other;
      FmxPad *sink = src == own ? other : own;
      if (!fmx_pad_link(src, sink)) return fail("could not link to \"" + link.peer + "\"");
    }
    return true;
  }
};

void collect_error(void *data, xmlErrorPtr error) {
  auto *message = static_cast<std::string *>(data);
  if (message->empty() && error && error->message) {
    *message = error->message;
    while (!message->empty() && message->back() == '\n') message->pop_back();
    if (error->line > 0) *message = "line " + std::to_string(error->line) + ": " + *message;
  }
}

}  // namespace

// Shared by both parse entry points: clears earlier results, checks the document, builds the
// chosen top-level elements and links them; on any error nothing is kept and the message is
// stored.
static gboolean load_document(FmxXml *xml, xmlDocPtr doc, const std::string &parse_error, const char *root) {
  clear_topelements(xml);
  g_clear_pointer(&xml->error, g_free);
  Loader loader;
  xmlNodePtr top = doc ? xmlDocGetRootElement(doc) : NULL;
  // A NULL doc means libxml failed; its collected message is used when there is one.
  if (!doc)
    loader.fail(parse_error.empty() ? "not an XML document" : parse_error);
  else if (doc->intSubset || doc->extSubset)
    loader.fail("documents with a DTD are not accepted");
  else if (!top || xmlStrcmp(top->name, X("flowmix")) != 0)
    loader.fail("the document is not a saved pipeline (no <flowmix> root)");
  GList *tops = NULL;
  // Only <element> children of the root are built, and when `root` is given, only those whose name
  // matches it.
  for (xmlNodePtr child = loader.error.empty() ? top->children : NULL; child; child = child->next) {
    if (!Loader::named(child, "element")) continue;
    if (root && Loader::attribute(child, "name") != root) continue;
    FmxElement *element = loader.build(child, 0);
    // The first failing element stops the load.
    if (!element) break;
    tops = g_list_append(tops, element);
  }
  if (loader.error.empty()) loader.link_all(tops);
  if (!loader.error.empty()) {
    // Releases every element built so far, so a failed load leaves topelements empty.
    g_list_free_full(tops, fmx_object_unref);
    xml->error = g_strdup(loader.error.c_str());
    return FALSE;
  }
  xml->topelements = tops;
  return TRUE;
}

// No network access, and libxml's own error and warning output is suppressed.
static const int parse_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

gboolean fmx_xml_parse_memory(FmxXml *xml, const char *buffer, gsize size, const char *root) {
  std::string parse_error;
  // The handler points at a local string, so it is installed only around the read and removed
  // straight after it.
  xmlSetStructuredErrorFunc(&parse_error, collect_error);
  // Sizes beyond int range cannot be passed to xmlReadMemory and are handled like an unparseable
  // document.
  xmlDocPtr doc = size <= G_MAXINT ? xmlReadMemory(buffer, (int)size, "memory.xml", NULL, parse_options) : NULL;
  xmlSetStructuredErrorFunc(NULL, NULL);
  gboolean ok = load_document(xml, doc, parse_error, root);
  if (doc) xmlFreeDoc(doc);
  return ok;
}

// Reads the whole file into memory and parses it with fmx_xml_parse_memory; a read failure clears
// earlier results and stores GLib's message.
gboolean fmx_xml_parse_file(FmxXml *xml, const char *path, const char *root) {
  char *contents = NULL;
  gsize size = 0;
  GError *error = NULL;
  if (!g_file_get_contents(path, &contents, &size, &error)) {
    clear_topelements(xml);
    g_free(xml->error);
    xml->error = g_strdup(error->message);
    g_error_free(error);
    return FALSE;
  }
  gboolean ok = fmx_xml_parse_memory(xml, contents, size, root);
  g_free(contents);
  return ok;
}

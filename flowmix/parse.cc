// The pipeline-description parser:
//
//   description := chain*
//   chain       := item ( "!" item )*
//   item        := FACTORY property*  |  NAME "." [PAD]  |  media/type[,field=value]*
//               |  "(" property* description ")"
//   property    := NAME "=" VALUE      (VALUE may be "quoted")
//
// Unknown elements, properties that cannot be set and links that fail are
// reported but the rest is still built; syntax errors build nothing.
#include <string>
#include <vector>

#include "internal.h"

namespace {

// Token kinds: a word, "!" (bang), "(" (open) and ")" (close).
enum class Tok { word, bang, open, close };

struct Token {
  Tok kind;
  std::string text;
};

// Thrown anywhere in the recursive descent and caught only in fmx_parse_launch, which then throws
// away everything built so far.
struct SyntaxError {
  std::string message;
};

// Splits the description into words and the three punctuation marks. A
// quoted part of a word may hold anything; capabilities ending in "," go
// on in the next word.
bool tokenize(const char *text, std::vector<Token> *out, std::string *error) {
  const char *p = text;
  while (*p) {
    if (g_ascii_isspace(*p)) {
      p++;
      continue;
    }
    if (*p == '!' || *p == '(' || *p == ')') {
      // Each punctuation mark becomes its own token; its text is the character itself, which the
      // "unexpected" message quotes.
      out->push_back({*p == '!' ? Tok::bang : *p == '(' ? Tok::open : Tok::close, std::string(1, *p)});
      p++;
      continue;
    }
    std::string word;
    // The outer loop runs again only when the word so far ends with ','. For example,
    // "video/x-raw,   width=320" is kept as the single word "video/x-raw, width=320", with the run
    // of spaces after the comma turned into one space.
    for (;;) {
      while (*p && !g_ascii_isspace(*p) && *p != '!' && *p != '(' && *p != ')') {
        if (*p == '=' && p[1] == '(' && strchr(p + 1, ')')) {
          // A typed value "field=(type)value" keeps its parentheses.
          const char *close = strchr(p + 1, ')');
          // For "width=(int)320" this copies "=(int)" in one step and then goes on with "320", so
          // the '(' and ')' do not become tokens.
          word.append(p, close + 1);
          p = close + 1;
          continue;
        }
        // The quotes stay in the word for unquote to strip later. Inside them, spaces, '!' and
        // parentheses do not end the word.
        if (*p == '"') {
          word += *p++;
          while (*p && *p != '"') {
            // A backslash is copied together with the next character, so an escaped quote does not
            // close the quoted part.
            if (*p == '\\' && p[1]) word += *p++;
            word += *p++;
          }
          if (!*p) {
            *error = "syntax error: unterminated quote";
            return false;
          }
        } else if (*p == '\\' && p[1]) {
          // Outside quotes the backslash is dropped and the next character is taken literally, so
          // "\!" puts '!' into the word instead of making a bang token.
          p++;
        }
        // This appends the closing quote, the escaped character or the plain character, depending
        // on which branch ran.
        word += *p++;
      }
      if (word.empty() || word.back() != ',') break;
      while (g_ascii_isspace(*p)) p++;
      // A comma followed by the end of the text or by punctuation stays at the end of the word.
      if (!*p || *p == '!' || *p == '(' || *p == ')') break;
      word += ' ';
    }
    out->push_back({Tok::word, word});
  }
  return true;
}

// Strips one pair of surrounding quotes and removes each backslash escape inside them. For
// example, "a\"b" in quotes becomes a"b; text without a pair of surrounding quotes is returned
// unchanged.
std::string unquote(const std::string &text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); i++) {
    // The bound leaves a backslash that sits right before the closing quote as a literal
    // character.
    if (text[i] == '\\' && i + 2 < text.size()) i++;
    out += text[i];
  }
  return out;
}

// A caps word starts with a letter and has a '/' before any '='. "video/x-raw, width=320" is one;
// "location=/tmp/x" is not, because its '=' comes first.
bool is_caps_word(const std::string &word) {
  size_t slash = word.find('/');
  size_t equals = word.find('=');
  return slash != std::string::npos && (equals == std::string::npos || slash < equals) && g_ascii_isalpha(word[0]);
}

// The '=' must not be the first character. Caps words are excluded even though they usually
// contain '='.
bool is_property_word(const std::string &word) {
  size_t equals = word.find('=');
  return equals != std::string::npos && equals > 0 && !is_caps_word(word);
}

// For example, "mux.sink_0" or "t.". An '=' anywhere in the word rules it out.
bool is_reference_word(const std::string &word) {
  return word.find('.') != std::string::npos && word.find('=') == std::string::npos && !is_caps_word(word);
}

// One side of a link: an element (or a bin), or a name to look up later.
struct End {
  // Set for a made element or bin. It is null for references and for failed items.
  FmxElement *element = nullptr;
  // The NAME part of "NAME.PAD". It is looked up in the top pipeline only after all parsing is
  // done.
  std::string reference;
  // An empty string is passed to the link call as NULL.
  std::string pad;
  bool failed = false;  // the element could not be made; links to it are skipped
};

// Links are recorded while parsing and made only at the end, so a reference may name an element
// that appears later in the text.
struct Link {
  End src, sink;
};

struct Parser {
  std::vector<Token> tokens;
  // Index of the next token to read.
  size_t pos = 0;
  // Only the first non-syntax problem is kept, because report ignores later ones.
  GError *error = nullptr;
  std::vector<Link> links;
  // References are always resolved against this pipeline, even when they appear inside a nested
  // bin.
  FmxBin *top = nullptr;
  int depth = 0;
  // The limit on depth bounds the recursion between item and description.
  static constexpr int max_depth = 64;

  void report(FmxParseError code, const std::string &message) {
    if (!error) error = g_error_new_literal(FMX_PARSE_ERROR, code, message.c_str());
  }

  bool at(Tok kind) const { return pos < tokens.size() && tokens[pos].kind == kind; }

  // The word is split at the first '=', so the value may itself contain '='. A value of "name"
  // renames the object instead of going through the property setter.
  void set_property(FmxElement *element, const std::string &word) {
    size_t equals = word.find('=');
    std::string name = word.substr(0, equals);
    std::string value = unquote(word.substr(equals + 1));
    const char *element_name = fmx_object_get_name(FMX_OBJECT(element));
    if (name == "name") {
      fmx_object_set_name(FMX_OBJECT(element), value.c_str());
      return;
    }
    // Failures are reported but do not stop parsing; the element is still added.
    switch (fmx_util_try_set_object_arg(G_OBJECT(element), name.c_str(), value.c_str())) {
      case FmxSetPropertyResult::ok: break;
      case FmxSetPropertyResult::no_such_property:
        report(FMX_PARSE_ERROR_NO_SUCH_PROPERTY, "no property \"" + name + "\" in element \"" + element_name + "\"");
        break;
      case FmxSetPropertyResult::bad_value:
        report(FMX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
               "could not set property \"" + name + "\" in element \"" + element_name + "\" to \"" + value + "\"");
        break;
    }
  }

  // Consumes every consecutive property word. With a null element (an unknown factory), the
  // properties are skipped so that parsing can go on after them.
  void take_properties(FmxElement *element) {
    while (at(Tok::word) && is_property_word(tokens[pos].text)) {
      if (element) set_property(element, tokens[pos].text);
      pos++;
    }
  }

  // A failed add is reported as a duplicate name and the element is released. Callers detect the
  // failure through parent_object, not through a return value.
  void add_to(FmxBin *bin, FmxElement *element) {
    if (!fmx_bin_add(bin, element)) {
      report(FMX_PARSE_ERROR_SYNTAX,
             std::string("name \"") + fmx_object_get_name(FMX_OBJECT(element)) + "\" is used twice");
      fmx_object_unref(element);
    }
  }

  // Parses one item and advances pos past it. Elements, bins and capsfilters are added to bin
  // immediately; references are only recorded.
  End item(FmxBin *bin) {
    // Reached when the text ends right after a "!".
    if (pos >= tokens.size()) throw SyntaxError{"syntax error: a link has no target"};
    const Token &token = tokens[pos];
    End end;
    if (token.kind == Tok::open) {
      pos++;
      if (++depth > max_depth) throw SyntaxError{"syntax error: bins nested too deeply"};
      // The bin takes its properties (for example name=) before it is added, so a name clash shows
      // up in add_to.
      FmxElement *inner = fmx_element_factory_make("bin", NULL);
      take_properties(inner);
      add_to(bin, inner);
      // When the add failed, the children are still parsed into the enclosing bin, so all tokens
      // are consumed and later errors are still found. Links to this bin are then skipped.
      if (FMX_OBJECT(inner)->parent_object != FMX_OBJECT(bin)) {
        end.failed = true;
        inner = nullptr;
      }
      // Passing nested = true makes description stop at ")" and leave it here to be checked.
      description(inner ? FMX_BIN(inner) : bin, true);
      if (!at(Tok::close)) throw SyntaxError{"syntax error: missing \")\""};
      pos++;
      depth--;
      // The End holds the bin itself; resolve later maps it to a child through inside.
      end.element = inner;
      return end;
    }
    if (token.kind != Tok::word) throw SyntaxError{"syntax error: unexpected \"" + token.text + "\""};
    pos++;
    const std::string &word = token.text;
    // A caps word becomes a capsfilter whose "caps" property holds the parsed caps. Quotes around
    // the whole word are allowed.
    if (is_caps_word(word)) {
      FmxCaps *caps = fmx_caps_from_string(unquote(word).c_str());
      if (!caps) throw SyntaxError{"could not parse caps \"" + word + "\""};
      FmxElement *filter = fmx_element_factory_make("capsfilter", NULL);
      g_object_set(filter, "caps", caps, NULL);
      fmx_caps_unref(caps);
      add_to(bin, filter);
      end.element = filter;
      return end;
    }
    // For "src.video_0" the reference is "src" and the pad is "video_0"; for "t." the pad is
    // empty.
    if (is_reference_word(word)) {
      size_t dot = word.find('.');
      end.reference = word.substr(0, dot);
      end.pad = word.substr(dot + 1);
      return end;
    }
    // For example, "a ! width=3", where a property has no element before it.
    if (is_property_word(word)) throw SyntaxError{"syntax error: property \"" + word + "\" without an element"};
    FmxElement *element = fmx_element_factory_make(word.c_str(), NULL);
    // An unknown element is reported, its properties are consumed and the End is marked failed, so
    // links to it are skipped without another message.
    if (!element) {
      report(FMX_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"" + word + "\"");
      take_properties(NULL);
      end.failed = true;
      return end;
    }
    take_properties(element);
    add_to(bin, element);
    if (FMX_OBJECT(element)->parent_object != FMX_OBJECT(bin))
      end.failed = true;
    else
      end.element = element;
    return end;
  }

  // Each "!" records a link from the previous item to the next one. For "a ! b ! c" that gives a→b
  // and then b→c, with the End for b copied into both links.
  void chain(FmxBin *bin) {
    End left = item(bin);
    while (at(Tok::bang)) {
      pos++;
      End right = item(bin);
      links.push_back({left, right});
      left = right;
    }
  }

  // Parses chains until the tokens run out. A ")" is accepted only when nested, and it is left in
  // place for the caller to consume.
  void description(FmxBin *bin, bool nested) {
    while (pos < tokens.size()) {
      if (at(Tok::close)) {
        if (nested) return;
        throw SyntaxError{"syntax error: unexpected \")\""};
      }
      if (at(Tok::bang)) throw SyntaxError{"syntax error: a link has no source"};
      chain(bin);
    }
  }

  // A bin stands for its first child with a free pad in that direction.
  static FmxElement *inside(FmxElement *element, FmxPadDirection direction) {
    // A non-bin is returned as it is, without checking its pads; the free-pad test applies only to
    // children found inside a bin. Nested bins are searched recursively, and NULL means no child
    // has a free pad in that direction.
    if (!FMX_IS_BIN(element)) return element;
    for (GList *l = fmx_bin_get_children(FMX_BIN(element)); l; l = l->next) {
      FmxElement *child = inside(FMX_ELEMENT(l->data), direction);
      if (!child) continue;
      for (GList *p = fmx_element_get_pads(child); p; p = p->next)
        if (fmx_pad_get_direction(FMX_PAD(p->data)) == direction && !fmx_pad_is_linked(FMX_PAD(p->data))) return child;
    }
    return NULL;
  }

  FmxElement *resolve(const End &end, FmxPadDirection direction) {
    // A failed End resolves to NULL with no message, because the failure was already reported.
    if (end.failed) return NULL;
    if (end.element) return inside(end.element, direction);
    // The lookup is by name in the top pipeline, whichever bin the reference appeared in.
    FmxElement *found = fmx_bin_get_by_name(top, end.reference.c_str());
    if (!found) {
      report(FMX_PARSE_ERROR_LINK, "no element named \"" + end.reference + "\" - omitting link");
      return NULL;
    }
    fmx_object_unref(found);  // the bin holds it
    return found;
  }

  // Links are made in the order they were written, so earlier links take up the free pads that
  // inside would otherwise pick for later ones.
  void make_links() {
    for (const Link &link : links) {
      FmxElement *src = resolve(link.src, FMX_PAD_SRC);
      FmxElement *sink = resolve(link.sink, FMX_PAD_SINK);
      if (!src || !sink) {
        // The "no free pad" message is given only when neither End failed and at least one End was
        // a real element. A missing reference was already reported by resolve.
        if (!link.src.failed && !link.sink.failed && (link.src.element || link.sink.element) && !error)
          report(FMX_PARSE_ERROR_LINK, "could not link: no free pad");
        continue;
      }
      const char *src_pad = link.src.pad.empty() ? NULL : link.src.pad.c_str();
      const char *sink_pad = link.sink.pad.empty() ? NULL : link.sink.pad.c_str();
      if (!fmx_element_link_pads(src, src_pad, sink, sink_pad))
        report(FMX_PARSE_ERROR_LINK, std::string("could not link ") + fmx_object_get_name(FMX_OBJECT(src)) + " to " +
                                         fmx_object_get_name(FMX_OBJECT(sink)));
    }
  }
};

}  // namespace

// Tokenizes the text and builds every item into a top pipeline; links are made only after parsing
// succeeds. A syntax error returns NULL and keeps only that error. Other errors are returned
// through error together with whatever was built, so a non-NULL result may come with an error set.
FmxElement *fmx_parse_launch(const char *text, GError **error) {
  // The library is initialized here if that has not happened yet.
  if (!fmx_is_initialized()) fmx_init(NULL, NULL);
  Parser parser;
  std::string lex_error;
  if (!tokenize(text, &parser.tokens, &lex_error)) {
    g_set_error_literal(error, FMX_PARSE_ERROR, FMX_PARSE_ERROR_SYNTAX, lex_error.c_str());
    return NULL;
  }
  // Reached for text that is empty or only whitespace.
  if (parser.tokens.empty()) {
    g_set_error_literal(error, FMX_PARSE_ERROR, FMX_PARSE_ERROR_EMPTY, "empty pipeline not allowed");
    return NULL;
  }
  parser.top = FMX_BIN(g_object_new(FMX_TYPE_PIPELINE, "name", "pipeline", NULL));
  try {
    parser.description(parser.top, false);
  } catch (const SyntaxError &syntax) {
    // Any non-syntax error recorded before the syntax error is discarded; the caller sees only the
    // syntax error.
    fmx_object_unref(parser.top);
    if (parser.error) g_error_free(parser.error);
    g_set_error_literal(error, FMX_PARSE_ERROR, FMX_PARSE_ERROR_SYNTAX, syntax.message.c_str());
    return NULL;
  }
  parser.make_links();
  GList *children = fmx_bin_get_children(parser.top);
  FmxElement *result = NULL;
  // Reached when every item failed or none was added.
  if (!children) {
    fmx_object_unref(parser.top);
  } else if (!children->next) {
    // A single element stands for itself.
    result = FMX_ELEMENT(fmx_object_ref(children->data));
    // The extra reference taken just above keeps the element alive after it leaves the pipeline,
    // and the caller owns it.
    fmx_bin_remove(parser.top, result);
    fmx_object_unref(parser.top);
  } else {
    // The placeholder name "pipeline" used during parsing is replaced by a generated default name.
    char *name = fmx_element_next_default_name("pipeline");
    fmx_object_set_name(FMX_OBJECT(parser.top), name);
    g_free(name);
    result = FMX_ELEMENT(parser.top);
  }
  // A non-syntax error is handed over together with a result that can be used. The "empty" error
  // is set only when nothing else was reported.
  if (parser.error)
    g_propagate_error(error, parser.error);
  else if (!result)
    g_set_error_literal(error, FMX_PARSE_ERROR, FMX_PARSE_ERROR_EMPTY, "empty pipeline not allowed");
  return result;
}

// Each argument is one word of the description, so a property value with
// spaces (already unquoted by the shell) is quoted again.
FmxElement *fmx_parse_launchv(const char **argv, GError **error) {
  std::string joined;
  // argv must end with a NULL entry.
  for (const char **arg = argv; *arg; arg++) {
    std::string word = *arg;
    if (!joined.empty()) joined += ' ';
    bool has_space = word.find_first_of(" \t\n") != std::string::npos;
    // Only property words that contain whitespace and whose value does not already start with a
    // quote are requoted. For example, title=a b becomes title="a b", and a value holding say "hi"
    // becomes "say \"hi\"" inside quotes.
    if (has_space && is_property_word(word) && word[word.find('=') + 1] != '"') {
      size_t equals = word.find('=');
      joined += word.substr(0, equals + 1) + '"';
      for (char c : word.substr(equals + 1)) {
        if (c == '"' || c == '\\') joined += '\\';
        joined += c;
      }
      joined += '"';
    } else {
      joined += word;
    }
  }
  return fmx_parse_launch(joined.c_str(), error);
}

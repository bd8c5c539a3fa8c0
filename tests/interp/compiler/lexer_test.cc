// The lexer as token streams: each source text and the tokens it gives.
#include <cstring>
#include <string>

#include "compiler/keywords.h"
#include "compiler/lexer.h"
#include "compiler/op_build.h"
#include "compiler/opcodes.h"
#include "interp_fixture.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/stash.h"

namespace {

// These are token kinds whose ival holds an op type, shown as the op's name in parentheses. The
// ranges depend on the token numbering between the named bounds.
bool is_op_type_kind(int kind) {
  return (kind >= TOK_RELOP && kind <= TOK_NOTOP) || kind == TOK_LOOPCTL || kind == TOK_DOTDOT ||
         (kind >= TOK_FUNC0 && kind <= TOK_LSTOP);
}
// These are token kinds whose ival holds a line number, shown as "@line".
bool is_line_kind(int kind) {
  return (kind >= TOK_FORMAT && kind <= TOK_PACKAGE) || (kind >= TOK_WHILE && kind <= TOK_DEFAULT);
}

// A constant prints as a quoted string, with newline, backslash and quote escaped and other
// control or non-ASCII bytes as \xNN. Any other op prints as name(kids) with the kids
// space-separated; a qw list, for example, gives list(pushmark() "a").
std::string show_op(OP* op) {
  if (op->op_type == OP_CONST) {
    std::string text = string_of(static_cast<SVOP*>(op)->op_sv);
    std::string shown;
    for (unsigned char c : text) {
      if (c == '\n') shown += "\\n";
      else if (c == '\\' || c == '"') (shown += '\\') += char(c);
      else if (c < 0x20 || c >= 0x7f) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02x", c);
        shown += buf;
      } else shown += char(c);
    }
    return "\"" + shown + "\"";
  }
  std::string s = std::string(ZS_op_name[op->op_type]) + "(";
  for (OP* kid = Zest_op_first(op); kid; kid = Zest_op_sibling(kid)) s += (kid == Zest_op_first(op) ? "" : " ") + show_op(kid);
  return s + ")";
}

// The tokens of `source`, space separated, ending at the end of input or
// at the fatal error (shown as "ERROR: message").
std::string tokens;
// Read by lex_all, which is called through zest_stderr_of and so cannot take the text as an
// argument.
const char* source;
// Lexes until kind 0, appending each token's name without its "TOK_" prefix plus a suffix chosen
// by kind. If the lexer dies, `tokens` keeps what was produced up to that point.
void lex_all(void*) {
  Zest_lex_start(Zest_sv_2mortal(Zest_newSVpvn(source, strlen(source))), 0);
  for (;;) {
    int kind = Zest_yylex();
    if (kind == 0) break;
    std::string name = Zest_token_name(kind);
    if (name.rfind("TOK_", 0) == 0) name = name.substr(4);
    TokenValue v = ZS_parser->token_value;
    // A token that should carry an op but has none shows "(none)". A constant is appended directly
    // (TERM"1"), and any other op after a space (QWLIST list(...)).
    if (Zest_token_has_op(kind) && !v.opval) name += "(none)";
    else if (Zest_token_has_op(kind)) name += (v.opval->op_type == OP_CONST ? "" : " ") + show_op(v.opval);
    else if (is_op_type_kind(kind)) name += std::string("(") + ZS_op_name[v.ival] + ")";
    else if (is_line_kind(kind)) name += "@" + std::to_string(v.ival);
    else if (kind == TOK_LABEL) name += std::string("(") + v.pval + ")";
    else if (kind == TOK_USE || kind == TOK_REQUIRE) name += "(" + std::to_string(v.ival) + ")";
    // Each value is freed once it has been rendered, so ops the lexer built for tokens do not
    // leak.
    Zest_token_value_free(kind, v);
    if (!tokens.empty()) tokens += ' ';
    tokens += name;
  }
}

struct Case {
  const char* source;
  const char* tokens;
};

class Lexer : public InterpTest {
 protected:
  template <size_t N>
  void expect_tokens(const Case (&cases)[N]) {
    for (const Case& c : cases) EXPECT_EQ(lex(c.source), c.tokens) << c.source;
  }
  std::string lex(const char* text, std::string* err = nullptr) {
    tokens.clear();
    source = text;
    // The line is reset to 1 and the file to "t" for each case, so __LINE__, __FILE__ and the " at
    // t line" cut below see the same values every time.
    ZS_compiling.cop_line = 1;
    ZS_compiling.cop_file = "t";
    int level = 0;
    I32 floor = ZS_savestack_ix;
    std::string stderr_text = zest_stderr_of(lex_all, nullptr, &level);
    while (ZS_parser) Zest_parser_free(ZS_parser);
    if (ZS_savestack_ix > floor) Zest_leave_scope(floor);
    if (err) *err = stderr_text;
    if (level != 0) {
      // The message is cut before " at t line". If that text is absent, find gives npos and the
      // whole stderr text is kept.
      std::string first_line = stderr_text.substr(0, stderr_text.find(" at t line"));
      return tokens + (tokens.empty() ? "" : " ") + "ERROR: " + first_line;
    }
    return tokens;
  }
};


TEST_F(Lexer, OperatorsAndPrecedenceFamilies) {
  // Each stream ends with ";" for end of input, so "print 1+2*3;" shows two. "$s x3" is still
  // repetition. In "-foo" the bareword with a minus becomes the string "-foo", while "- 1" stays a
  // minus. A brace is told apart as ANONHASH or block by what follows it.
  const Case cases[] = {
      {"print 1+2*3;", "LSTOP(print) TERM\"1\" ADDOP(add) TERM\"2\" MULOP(multiply) TERM\"3\" ; ;"},
      {"2**3**2", "TERM\"2\" POWOP(pow) TERM\"3\" POWOP(pow) TERM\"2\" ;"},
      {"-2**2", "- TERM\"2\" POWOP(pow) TERM\"2\" ;"},
      {"\"a\" . \"b\" x 3", "TERM\"a\" ADDOP(concat) TERM\"b\" MULOP(repeat) TERM\"3\" ;"},
      {"$s x3", "$ WORD\"s\" MULOP(repeat) TERM\"3\" ;"},
      {"$a lt $b eq $c cmp 1", "$ WORD\"a\" RELOP(slt) $ WORD\"b\" EQOP(seq) $ WORD\"c\" EQOP(scmp) TERM\"1\" ;"},
      {"$a <=> $b != 1 <= 2", "$ WORD\"a\" EQOP(ncmp) $ WORD\"b\" EQOP(ne) TERM\"1\" RELOP(le) TERM\"2\" ;"},
      {"$x += 1; $y //= 2; $z **= 3; $w = 4",
       "$ WORD\"x\" ASSIGNOP(add) TERM\"1\" ; $ WORD\"y\" ASSIGNOP(dorassign) TERM\"2\" ; $ WORD\"z\" ASSIGNOP(pow) "
       "TERM\"3\" ; $ WORD\"w\" ASSIGNOP(null) TERM\"4\" ;"},
      {"$a && $b || $c // $d", "$ WORD\"a\" ANDAND(and) $ WORD\"b\" OROR(or) $ WORD\"c\" DORDOR(dor) $ WORD\"d\" ;"},
      {"$a and $b or not $c xor $d",
       "$ WORD\"a\" ANDOP(and) $ WORD\"b\" OROP(or) NOTOP(not) $ WORD\"c\" OROP(xor) $ WORD\"d\" ;"},
      {"$i++ + ++$j", "$ WORD\"i\" POSTINC ADDOP(add) PREINC $ WORD\"j\" ;"},
      {"$r->[0] =~ $p; \\$x", "$ WORD\"r\" ARROW [ TERM\"0\" ] MATCHOP(match) $ WORD\"p\" ; REFGEN $ WORD\"x\" ;"},
      {"1..5; ...", "TERM\"1\" DOTDOT(flip) TERM\"5\" ; YADAYADA ;"},
      {"-e $f; -x", "UNIOP(ftis) $ WORD\"f\" ; UNIOP(fteexec) ;"},
      {"{ a => 1 }; {}; { 'b', 2 }; { f; }",
       "ANONHASH WORD\"a\" , TERM\"1\" ; } ; ANONHASH ; } ; ANONHASH TERM\"b\" , TERM\"2\" ; } ; { WORD\"f\" ; ; } ;"},
      {"-foo; -length; - 1", "TERM\"-foo\" ; - UNIOP(length) ; - TERM\"1\" ;"},
      {"$#a; $#{$r}; @{$r}", "ARYLEN WORD\"a\" ; ARYLEN { $ WORD\"r\" ; } ; @ { $ WORD\"r\" ; } ;"},
      {"$h{key} = { a => 1 }", "$ WORD\"h\" { WORD\"key\" ; } ASSIGNOP(null) ANONHASH WORD\"a\" , TERM\"1\" ; } ;"},
      {"${^WARNING_BITS} $^W $1 $_", "$ WORD\"\\x17ARNING_BITS\" $ WORD\"\\x17\" $ WORD\"1\" $ WORD\"_\" ;"},
  };
  expect_tokens(cases);
}

TEST_F(Lexer, WordsAndKeywords) {
  const Case cases[] = {
      {"if ($x) { exit 3 } else { }",
       "IF@1 ( $ WORD\"x\" ) { UNIOP(exit) TERM\"3\" ; } ELSE@1 { ; } ;"},
      {"LOOP: while (1) {\nlast LOOP }",
       "LABEL(LOOP) WHILE@1 ( TERM\"1\" ) { LOOPCTL(last) WORD\"LOOP\" ; } ;"},
      {"sub foo { return wantarray }", "SUB@1 WORD\"foo\" { LSTOP(return) FUNC0(wantarray) ; } ;"},
      {"my $x = sub { 1 }", "MY $ WORD\"x\" ASSIGNOP(null) ANONSUB@1 { TERM\"1\" ; } ;"},
      {"use strict; no warnings; package Foo::Bar; require Foo",
       "USE(1) WORD\"strict\" WORD(none) ; USE(0) WORD\"warnings\" WORD(none) ; PACKAGE@1 WORD\"Foo::Bar\" ; "
       "REQUIRE(1) WORD\"Foo\" ;"},
      // use and no: the module and its version (none, or the number), or
      // the version alone.
      {"use Foo 1.2 qw(a); use Foo 1, 2; use 5.010; use v5.10",
       "USE(1) WORD\"Foo\" WORD\"1.2\" QWLIST list(pushmark() \"a\") ; USE(1) WORD\"Foo\" WORD(none) TERM\"1\" , TERM\"2\" ; "
       "USE(1) WORD\"5.01\" WORD(none) ; USE(1) WORD\"\\x05\\n\" WORD(none) ;"},
      // After `->`: a method name (never a quote operator), a variable, a
      // subscript or a postfix dereference.
      {"$o->m; $o->s(1); $o->$n; $r->@*; $r->%{a}; $r->$#*",
       "$ WORD\"o\" ARROW METHOD\"m\" ; $ WORD\"o\" ARROW METHOD\"s\" ( TERM\"1\" ) ; $ WORD\"o\" ARROW $ WORD\"n\" ; "
       "$ WORD\"r\" ARROW @ * ; $ WORD\"r\" ARROW % { WORD\"a\" ; } ; $ WORD\"r\" ARROW ARYLEN * ;"},
      {"BEGIN { print(STDERR 1) }", "SUB@1 WORD\"BEGIN\" { FUNC(print) ( WORD\"STDERR\" TERM\"1\" ) ; } ;"},
      {"foo => 1, Foo::bar", "WORD\"foo\" , TERM\"1\" , WORD\"Foo::bar\" ;"},
      {"length; defined($x); uc 'a'", "UNIOP(length) ; FUNC1(defined) ( $ WORD\"x\" ) ; UNIOP(uc) TERM\"a\" ;"},
      {"printf STDOUT 1; CORE::say 2", "LSTOP(prtf) WORD\"STDOUT\" TERM\"1\" ; LSTOP(say) TERM\"2\" ;"},
      {"say 2", "WORD\"say\" TERM\"2\" ;"},
      {"print length, 1", "LSTOP(print) UNIOP(length) , TERM\"1\" ;"},
      {"print __LINE__,\n__LINE__, __FILE__", "LSTOP(print) TERM\"1\" , TERM\"2\" , TERM\"t\" ;"},
      {"__PACKAGE__", "TERM\"main\" ;"},
  };
  expect_tokens(cases);
}

TEST_F(Lexer, Numbers) {
  // With a space, "1 .5" is concatenation. "0o17" is not a prefix here, so it lexes as 0 and the
  // word o17. Hex floats: 0x1.8p1 is 1.5*2 = 3 and 0x10p-1 is 16/2 = 8. In "v9 => 1" the v-string
  // is quoted as a word by the "=>".
  const Case cases[] = {
      {"1.5", "TERM\"1.5\" ;"},
      {"1_000; .5; 1e3; 1E-2; 2.", "TERM\"1000\" ; TERM\"0.5\" ; TERM\"1000\" ; TERM\"0.01\" ; TERM\"2\" ;"},
      {"1 .5", "TERM\"1\" ADDOP(concat) TERM\"5\" ;"},
      {"0x1_0 0xff 0b101 0o17", "TERM\"16\" TERM\"255\" TERM\"5\" TERM\"0\" WORD\"o17\" ;"},
      {"017 0 0.5", "TERM\"15\" TERM\"0\" TERM\"0.5\" ;"},
      {"0x1.8p1 0x10p-1", "TERM\"3\" TERM\"8\" ;"},
      {"1.2.3", "TERM\"\\x01\\x02\\x03\" ;"},
      {"v65; v1.22; v9 => 1", "TERM\"A\" ; TERM\"\\x01\\x16\" ; WORD\"v9\" , TERM\"1\" ;"},
      {"4294967295 4294967296", "TERM\"4294967295\" TERM\"4294967296\" ;"},
      {"08", "ERROR: Illegal octal digit '8'"},
      {"0b102", "ERROR: Illegal binary digit '2'"},
  };
  expect_tokens(cases);
}

TEST_F(Lexer, Warnings) {
  struct Warn {
    const char* source;
    const char* message;
  };
  // 0x1_0000_0000 appears twice so that each of its two warnings is checked on its own.
  const Warn cases[] = {
      {"0x_10", "Misplaced _ in number"},
      {"1__0", "Misplaced _ in number"},
      {"0x1_0000_0000", "Integer overflow in hexadecimal number"},
      {"0x1_0000_0000", "Hexadecimal number > 0xffffffff non-portable"},
      {"0b1_00000000_00000000_00000000_00000000", "Binary number > 0b11111111111111111111111111111111 non-portable"},
      {"qw(a,b)", "Possible attempt to separate words with commas"},
      {"qw(a #b)", "Possible attempt to put comments in qw() list"},
      {"\"a\\E\"", "Useless use of \\E"},
      {"\"\\08\"", "'\\0' resolved to '\\o{0}8'"},
      {"\"\\c}\"", "\"\\c}\" is more clearly written simply as \"=\""},
      {"\"\\q\"", "Unrecognized escape \\q passed through"},
      {"$x =- 1", "Reversed -= operator"},
  };
  for (const Warn& w : cases) {
    // Warnings are on only for this one lex and are turned off again, so other cases stay quiet.
    ZS_dowarn = G_WARN_ON;
    std::string err;
    lex(w.source, &err);
    ZS_dowarn = 0;
    EXPECT_NE(err.find(w.message), std::string::npos) << w.source << ": " << err;
  }
}

TEST_F(Lexer, QuotingConstructs) {
  const Case cases[] = {
      {"'a\\'b\\\\c\\n'", "TERM\"a'b\\\\c\\\\n\" ;"},
      {"q{a{b}c} q(x) q<y> q[z] q!w! q#v#", "TERM\"a{b}c\" TERM\"x\" TERM\"y\" TERM\"z\" TERM\"w\" TERM\"v\" ;"},
      {"q #c\n'd'", "TERM\"d\" ;"},
      {"qw(a b\n c)", "QWLIST list(pushmark() \"a\" \"b\" \"c\") ;"},
      {"\"a\\tb\\x41\\x{42}\\101\\o{103}\\e\\cA\"", "TERM\"a\\x09bABAC\\x1b\\x01\" ;"},
      {"\"\\N{U+41}\"", "TERM\"A\" ;"},
      {"`ls $d`; qx'a$b'", "FUNC(backtick) ( FUNC(stringify) ( TERM\"ls \" ADDOP(concat) $ WORD\"d\" ) ) ; "
                          "FUNC(backtick) ( TERM\"a$b\" ) ;"},
      {"<STDIN>; <$fh>; <>; <<>>; <*.c>",
       "FUNC(readline) ( WORD\"STDIN\" ) ; FUNC(readline) ( $ WORD\"fh\" ) ; FUNC(readline) ( ) ; "
       "FUNC(readline) ( ) ; FUNC(glob) ( TERM\"*.c\" ) ;"},
      {"$a < $b > $c", "$ WORD\"a\" RELOP(lt) $ WORD\"b\" RELOP(gt) $ WORD\"c\" ;"},
      {"<FH", "ERROR: Unterminated <> operator"},
      {"\"unterminated", "ERROR: Can't find string terminator '\"' anywhere before EOF"},
      {"'x", "ERROR: Can't find string terminator \"'\" anywhere before EOF"},
      {"q(a(b)", "ERROR: Can't find string terminator ')' anywhere before EOF"},
      {"\"\\N{LATIN}\"", "ERROR: Unknown charname 'LATIN'"},
      {"\"\\c\"", "ERROR: Missing control char name in \\c"},
      {"\"\\N\"", "ERROR: Missing braces on \\N{}"},
  };
  expect_tokens(cases);
}

TEST_F(Lexer, WideCharactersMakeUtf8Strings) {
  tokens.clear();
  // Characters above 255 turn the string into UTF-8, so show_op prints the encoded bytes: three
  // for \x{263A}, two for octal \400 (256).
  EXPECT_EQ(lex("\"\\x{263A}\" \"\\400\""), "TERM\"\\xe2\\x98\\xba\" TERM\"\\xc4\\x80\" ;");
}

TEST_F(Lexer, Interpolation) {
  const Case cases[] = {
      {"\"a $x b\"", "FUNC(stringify) ( TERM\"a \" ADDOP(concat) $ WORD\"x\" ADDOP(concat) TERM\" b\" ) ;"},
      {"\"$x[1]$h{k}\"",
       "FUNC(stringify) ( $ WORD\"x\" [ TERM\"1\" ] ADDOP(concat) $ WORD\"h\" { WORD\"k\" ; } ) ;"},
      {"\"$x [1]\"", "FUNC(stringify) ( $ WORD\"x\" ADDOP(concat) TERM\" [1]\" ) ;"},
      {"\"@a\"", "FUNC(stringify) ( FUNC(join) ( $ WORD\"\\\"\" , @ WORD\"a\" ) ) ;"},
      {"\"a@ b\\$x\"", "TERM\"a@ b$x\" ;"},
      {"\"\\Uab\\LCD\\Eef\"",
       "FUNC(stringify) ( FUNC(uc) ( TERM\"ab\" ) ADDOP(concat) FUNC(lc) ( TERM\"CD\" ) ADDOP(concat) TERM\"ef\" ) ;"},
      {"\"\\u$x\"", "FUNC(stringify) ( FUNC(ucfirst) ( $ WORD\"x\" ) ) ;"},
      {"\"\\L\\uAB\"", "FUNC(stringify) ( FUNC(ucfirst) ( FUNC(lc) ( TERM\"AB\" ) ) ) ;"},
      {"\"\\uab\\Ecd\"", "FUNC(stringify) ( FUNC(ucfirst) ( TERM\"ab\" ) ADDOP(concat) TERM\"cd\" ) ;"},
      {"\"x$\"", "ERROR: Final $ should be \\$ or $name"},
  };
  expect_tokens(cases);
}

TEST_F(Lexer, HereDocuments) {
  // Two here-documents on one line take their bodies in order from the following lines. The next
  // __LINE__ is therefore 6, and CRLF in a body is read as "\n".
  const Case cases[] = {
      {"print <<A, <<'B';\nx $y\nA\nz $w\nB\nprint __LINE__",
       "LSTOP(print) FUNC(stringify) ( TERM\"x \" ADDOP(concat) $ WORD\"y\" ADDOP(concat) TERM\"\\n\" ) , "
       "TERM\"z $w\\n\" ; LSTOP(print) TERM\"6\" ;"},
      {"<<\"E E\";\nbody\r\nE E\n", "TERM\"body\\n\" ; ;"},
      {"<<E;\nno end\n", "ERROR: Can't find string terminator \"E\" anywhere before EOF"},
      {"<<\"E;\n", "ERROR: Unterminated delimiter for here document"},
  };
  expect_tokens(cases);
}

TEST_F(Lexer, HereDocumentDelimiterLength) {
  // A delimiter of 253 characters is accepted and one of 254 is refused, so the limit falls
  // between them.
  std::string ok = "<<" + std::string(253, 'E') + ";\n" + std::string(253, 'E') + "\n";
  EXPECT_EQ(lex(ok.c_str()), "TERM\"\" ; ;");
  std::string too_long = "<<" + std::string(254, 'E') + ";\n";
  EXPECT_EQ(lex(too_long.c_str()), "ERROR: Delimiter for here document is too long");
}

TEST_F(Lexer, LineDirectivesPodAndEndMarkers) {
  // "#line N" sets the next line's number, and a quoted file name sets __FILE__. Without a space,
  // "#line200" is an ordinary comment. POD from =head1 to =cut is skipped but its lines are
  // counted, and __END__ or __DATA__ ends the tokens.
  const Case cases[] = {
      {"#line 200 \"foo\"\nprint __LINE__, __FILE__", "LSTOP(print) TERM\"200\" , TERM\"foo\" ;"},
      {"# line 7\n__LINE__", "TERM\"7\" ;"},
      {"#line200\n__LINE__", "TERM\"2\" ;"},
      {"1;\n=head1 x\n\nstuff;\n=cut\n__LINE__", "TERM\"1\" ; TERM\"6\" ;"},
      {"1;\n__END__\nnot code \"", "TERM\"1\" ; ;"},
      {"1;\n__DATA__\ndata", "TERM\"1\" ; ;"},
  };
  expect_tokens(cases);
}

TEST_F(Lexer, DataAfterEndMarker) {
  // This lexes directly, without lex(), so the parser can be inspected after end of input. It is
  // freed by hand at the end.
  source = "1;\n__END__\nrest\n";
  ZS_compiling.cop_line = 1;
  Zest_lex_start(Zest_sv_2mortal(Zest_newSVpvn(source, strlen(source))), 0);
  int kind;
  while ((kind = Zest_yylex()) != 0) Zest_token_value_free(kind, ZS_parser->token_value);
  // data_start is an offset into the line buffer where the text after the __END__ line begins. The
  // expected string shows that text followed by the buffer's trailing "\n;".
  EXPECT_STREQ(SvPVX(ZS_parser->linestr) + ZS_parser->data_start, "rest\n\n;");
  EXPECT_FALSE(ZS_parser->saw_data);
  Zest_parser_free(ZS_parser);
}

TEST_F(Lexer, BadInput) {
  // The tokens produced before the failure are kept ahead of the message. In "{ (" the
  // end-of-input ";" is emitted before the missing-bracket error.
  const Case cases[] = {
      {"1 \x01", "TERM\"1\" ERROR: Unrecognized character \\x01; marked by <-- HERE after 1 <-- HERE near column 3"},
      {"{ (", "{ ( ; ERROR: Missing right curly or square bracket"},
      {"CORE::nothing", "ERROR: CORE::nothing is not a keyword"},
      {"print STDERR, \"x\"", "ERROR: No comma allowed after filehandle"},
      {"sort(by_name , @x)", "ERROR: No comma allowed after subroutine name"},
  };
  expect_tokens(cases);
}

TEST(Keywords, NumbersAndOverridability) {
  // __FILE__ and abs give their negated numbers, while if and print give positive ones. "say"
  // counts only when the last argument is true, and an unknown word gives 0.
  EXPECT_EQ(Zest_keyword("__FILE__", 8, false), -KEY___FILE__);
  EXPECT_EQ(KEY___FILE__, 1);
  EXPECT_EQ(Zest_keyword("if", 2, false), KEY_if);
  EXPECT_EQ(Zest_keyword("print", 5, false), KEY_print);
  EXPECT_EQ(Zest_keyword("abs", 3, false), -KEY_abs);
  EXPECT_EQ(Zest_keyword("say", 3, false), 0);
  EXPECT_EQ(Zest_keyword("say", 3, true), KEY_say);
  EXPECT_EQ(Zest_keyword("printx", 6, false), 0);
  EXPECT_EQ(KEY_y, 254);
}

}  // namespace

namespace {

TEST_F(Lexer, PackageNameComesFromTheCompilingStatement) {
  // GV_ADD creates the stash if needed. __PACKAGE__ reads the compiling statement's stash, and the
  // stash is cleared afterwards so other tests are unaffected.
  ZS_compiling.cop_stash = Zest_gv_stashpvn("Foo::Bar", 8, GV_ADD);
  EXPECT_EQ(lex("__PACKAGE__"), "TERM\"Foo::Bar\" ;");
  ZS_compiling.cop_stash = nullptr;
}

}  // namespace

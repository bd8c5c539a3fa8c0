// A readable form of an op tree, for tests and debugging.
#include "compiler/op_dump.h"

#include "compiler/op_build.h"
#include "values/sv.h"

namespace {

// Writes `o` and each of its siblings on its own line, indented two spaces per level. It then
// recurses into each op's children one level deeper.
void dump(SV* out, OP* o, int depth) {
  for (; o; o = Zest_op_sibling(o)) {
    for (int i = 0; i < depth; ++i) Zest_sv_catpvn_flags(out, "  ", 2, 0);
    // A nulled op that kept its former type in op_targ prints as `ex-` followed by that name.
    if (o->op_type == OP_NULL && o->op_targ)
      Zest_sv_catpvf(out, "ex-%s", ZS_op_name[o->op_targ]);
    else
      Zest_sv_catpv(out, ZS_op_name[o->op_type]);
    if (o->op_type == OP_CONST && static_cast<SVOP*>(o)->op_sv) {
      SV* sv = static_cast<SVOP*>(o)->op_sv;
      if (SvPOK(sv))
        Zest_sv_catpvf(out, "(\"%s\")", SvPVX(sv));
      else if (SvIOK(sv))
        Zest_sv_catpvf(out, "(%ld)", long(SvIVX(sv)));
      else if (SvNOK(sv))
        Zest_sv_catpvf(out, "(%g)", SvNVX(sv));
      else
        Zest_sv_catpv(out, "(undef)");
    }
    // Pad ops and enteriter also show their pad slot in brackets.
    if (o->op_type == OP_PADSV || o->op_type == OP_PADAV || o->op_type == OP_PADHV || o->op_type == OP_ENTERITER)
      Zest_sv_catpvf(out, "[%lu]", static_cast<unsigned long>(o->op_targ));
    static const char* const wants[] = {"", " void", " scalar", " list"};
    // The table is indexed by the want bits, so those bits must give values 0 to 3; a value of 0
    // adds nothing.
    Zest_sv_catpv(out, wants[o->op_flags & OPf_WANT]);
    if (o->op_folded) Zest_sv_catpv(out, " folded");
    Zest_sv_catpvn_flags(out, "\n", 1, 0);
    if (OP* kid = Zest_op_first(o)) dump(out, kid, depth + 1);
  }
}

}  // namespace

void Zest_op_dump_tree(SV* out, OP* root) {
  if (!root) return;
  OP* saved_sib = root->op_sibparent;
  bool saved_more = root->op_moresib;
  // The root's sibling fields are saved and op_moresib is cleared, so the dump stops at the root
  // instead of running on into its siblings. Both fields are restored afterwards.
  root->op_moresib = 0;
  dump(out, root, 0);
  root->op_moresib = saved_more;
  root->op_sibparent = saved_sib;
}

void Zest_op_dump_chain(SV* out, OP* start) {
  int steps = 0;
  // The chain is cut at 1000 ops or at an op whose op_next is itself, so a cyclic chain still
  // ends.
  for (OP* o = start; o && steps < 1000; o = o->op_next, ++steps) {
    Zest_sv_catpv(out, ZS_op_name[o->op_type]);
    Zest_sv_catpvn_flags(out, o->op_next ? " " : "\n", 1, 0);
    if (o->op_next == o) break;
  }
}

/*
 * Gives output sections their addresses, sizes and load addresses by walking the script's
 * statement tree several times, each walk under a different evaluator phase. assign_addresses
 * creates a Section for each output-section statement, then runs a mark pass, drops sections that
 * stayed empty, runs the data-segment passes, an assigning pass and a final pass, which records
 * each section's pieces. Walk carries the per-pass state, and the shared evaluator's phase decides
 * what expressions and the sizer may do. Memory regions are reset at the start of each pass and
 * advance as sections are placed. The other entry points reorder statements for INSERT, apply
 * --sort-section to wildcard patterns, or check and print the placement afterwards.
 */
#include "placement.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>

#include "input_sections.h"
#include "link_options.h"
#include "msg.h"
#include "tokens.h"

namespace knit {

namespace {

// State carried through one sizing pass: sizing_pass resets entered, previous and prefer_next at
// the start of each pass, while section_starts is filled once by assign_addresses.
struct Walk {
  // Keyed by output section name; size_output_section uses an entry only when the section has no
  // address expression of its own.
  std::map<std::string, Expr*> section_starts;  // from -Ttext and --section-start
  OutputSectionStatement* entered = nullptr;  // the last output section entered
  OutputSectionStatement* previous = nullptr;  // the last one placed, for load addresses
  // Set by a top-level assignment to dot and cleared when the next output section is entered.
  bool prefer_next = false;  // a top-level assignment to dot since then
  // Only its filename is set, in assign_addresses.
  ObjectRef output;  // the output file, for region messages
};

// A deque never moves existing elements on emplace_back, so the pointers stored in bfd_section and
// output_section stay valid as more sections are added.
std::deque<Section>& output_section_storage() {
  static std::deque<Section> sections;
  return sections;
}

bool is_discard(const OutputSectionStatement* os) { return os->name == "/DISCARD/"; }

// The input sections the statements of a list take, in order.
void collect_inputs(const StatementList& list, std::vector<xof_section*>& inputs) {
  // Groups are searched recursively; other statement kinds add nothing, and discarded inputs are
  // skipped.
  for (Statement* s = list.head; s; s = s->next) {
    if (s->kind == StatementKind::Wildcard) {
      for (xof_section* sec : static_cast<WildcardStatement*>(s)->matched)
        if (!sec->discarded) inputs.push_back(sec);
    } else if (s->kind == StatementKind::Group) {
      collect_inputs(static_cast<GroupStatement*>(s)->children, inputs);
    }
  }
}

// An output section is allocated, loaded, read-only or code as its
// inputs are; one without inputs keeps the flags of its type.
void adopt_input_flags(const OutputSectionStatement* os, Section& section) {
  std::vector<xof_section*> inputs;
  collect_inputs(os->children, inputs);
  if (inputs.empty()) return;
  // any is the OR and all is the AND of the input flags. Example: inputs {Alloc|ReadOnly} and
  // {Alloc} give any = Alloc|ReadOnly and all = Alloc, so the output is allocated but not
  // read-only.
  uint32_t any = 0, all = ~0u;
  for (xof_section* sec : inputs) {
    uint32_t flags = input_section_flags(sec);
    any |= flags;
    all &= flags;
    // The output alignment rises to the largest input power below 64 and never falls.
    if (sec->alignment_power > section.alignment_power && sec->alignment_power < 64)
      section.alignment_power = sec->alignment_power;
  }
  // These flags are set if any input has them.
  uint32_t flags = any & (kSecAlloc | kSecLoad | kSecHasContents | kSecCode | kSecData | kSecThreadLocal);
  // Read-only and debugging are set only when every input has them.
  flags |= all & (kSecReadOnly | kSecDebugging);
  // NOLOAD drops load and contents whatever the inputs say, and marks the section never loaded.
  if (os->type == SectionType::NoLoad) flags = (flags & ~(kSecLoad | kSecHasContents)) | kSecNeverLoad;
  section.flags = flags;
}

void make_output_sections() {
  for (OutputSectionStatement* os : script_tree().output_sections) {
    // Sections that already have a Section are skipped, so a repeated call makes no duplicates;
    // /DISCARD/ never gets one, which is why later code checks bfd_section for null.
    if (os->bfd_section || is_discard(os)) continue;
    Section& section = output_section_storage().emplace_back();
    section.name = os->name;
    section.output_section = &section;
    // Defaults by type; adopt_input_flags replaces them only when the section has inputs.
    switch (os->type) {
      case SectionType::Normal:
      case SectionType::Overlay:
        section.flags = kSecAlloc | kSecLoad | kSecHasContents;
        break;
      case SectionType::NoLoad:
        section.flags = kSecAlloc | kSecNeverLoad;
        break;
      default:
        section.flags = kSecHasContents;
        break;
    }
    adopt_input_flags(os, section);
    os->bfd_section = &section;
  }
}

// Every pass places regions from their origin again, so values left by an earlier pass do not
// accumulate.
void reset_regions() {
  for (MemoryRegion& region : script_tree().regions) {
    region.current = region.origin;
    region.last_used = region.origin;
  }
}

// More than one entry is needed, so a list that holds only the *default* region counts as no
// regions declared.
bool regions_declared() { return script_tree().regions.size() > 1; }

// A named region other than *default* wins. Otherwise an allocated section takes the first
// declared region whose attributes accept its flags. Unallocated sections, and those no region
// accepts, fall back to *default*.
MemoryRegion* choose_region(OutputSectionStatement* os, Section* section) {
  if (os->region && os->region->name != "*default*") return os->region;
  if (section->flags & kSecAlloc) {
    for (MemoryRegion& region : script_tree().regions) {
      if (region.name == "*default*") continue;
      if (region_accepts(region, section->flags)) return &region;
    }
  }
  return region_lookup("*default*", false, nullptr);
}

// *default* is never checked. A start outside [origin, origin+length] is reported only in the
// final phase. An end past the limit is reported once per region, because had_overflow is not
// cleared by reset_regions. Example: origin 0x1000, length 0x100, section at 0x10f0 of size 0x20
// ends at 0x1110 > 0x1100.
void check_region(const Walk& walk, MemoryRegion* region, OutputSectionStatement* os, uint64_t address,
                  uint64_t end) {
  if (region->name == "*default*") return;
  uint64_t limit = region->origin + region->length;
  if (address < region->origin || address > limit) {
    // Reported once, when the addresses are final.
    if (evaluator().phase != Phase::Final) return;
    knit_message("%X%P: address 0x%v of %pB section `%s' is not within region `%s'\n", address,
                 &walk.output, os->name.c_str(), region->name.c_str());
  } else if (end > limit && !region->had_overflow) {
    region->had_overflow = true;
    knit_message("%X%P: %pB section `%s' will not fit in region `%s'\n", &walk.output,
                 os->name.c_str(), region->name.c_str());
  }
}

// Declared ahead because size_list and size_output_section call each other.
void size_list(Walk& walk, StatementList& list, OutputSectionStatement* os, Section* current, uint64_t& dot);

// Input sections at their alignment (or SUBALIGN's) from dot on; the
// final pass records them as the output section's pieces.
void size_inputs(WildcardStatement* w, OutputSectionStatement* os, Section* current, uint64_t& dot) {
  // -1 means no SUBALIGN; when given, it replaces every input's own alignment.
  int subalign = os->subalign ? expr_get_power(os->subalign, "subsection alignment") : -1;
  for (xof_section* sec : w->matched) {
    if (sec->discarded) continue;
    Section* view = input_section_view(sec);
    unsigned power = subalign >= 0 ? static_cast<unsigned>(subalign) : sec->alignment_power;
    // Powers of 64 or more leave dot unaligned, since 1 << 64 cannot be formed.
    if (power < 64) dot = align_up(dot, uint64_t{1} << power);
    if (power > current->alignment_power && power < 64) current->alignment_power = power;
    view->output_section = current;
    // Relative to the output section's vma, which size_output_section sets before sizing its
    // children.
    view->output_offset = dot - current->vma;
    sec->output_offset = view->output_offset;
    // Pieces are recorded only in the final pass; size_output_section clears the list at each
    // pass, so none are duplicated.
    if (evaluator().phase == Phase::Final) {
      SectionPiece piece;
      piece.input = sec;
      piece.offset = view->output_offset;
      piece.size = sec->size;
      current->pieces.push_back(std::move(piece));
    }
    dot += sec->size;
  }
}

bool usable_for_dot(const Section* section) {
  return section && !(section->flags & kSecExclude) && (section->flags & kSecAlloc) &&
         !(section->flags & kSecThreadLocal);
}

// The output section that a value taken from dot at a top-level
// assignment belongs to: the section entered last, or after an assignment
// to dot (or before any section) the next one; failing that the nearest
// usable one before it.
Section* top_level_dot_section(const Walk& walk, const Statement* assignment) {
  const std::vector<OutputSectionStatement*>& sections = script_tree().output_sections;
  // Example: for `. = 0x1000; sym = .;` before any section, entered is null, so the following
  // output sections are searched.
  const OutputSectionStatement* start = walk.entered;
  if (!start || walk.prefer_next) {
    start = nullptr;
    // Takes the first following output section that has a Section and is not excluded; if it is
    // unusable for dot, the backward search below starts from it.
    for (const Statement* s = assignment->next; s && !start; s = s->next) {
      if (s->kind != StatementKind::OutputSection) continue;
      auto* candidate = static_cast<const OutputSectionStatement*>(s);
      if (candidate->bfd_section && !(candidate->bfd_section->flags & kSecExclude)) start = candidate;
    }
    if (start && usable_for_dot(start->bfd_section)) return start->bfd_section;
  }
  // From the start section itself backwards.
  auto position = start ? std::find(sections.begin(), sections.end(), start) + 1 : sections.end();
  while (position != sections.begin()) {
    --position;
    if (usable_for_dot((*position)->bfd_section)) return (*position)->bfd_section;
  }
  // Null when no earlier section is allocated, non-excluded and not thread-local.
  return nullptr;
}

// An assignment to dot inside a section: the sizer moves dot itself in
// the phases where the evaluator leaves it to padding.
void size_dot_assignment(Expr* tree, Section* current, uint64_t& dot) {
  Evaluator& ev = evaluator();
  // In these phases the whole assignment is folded and the evaluator moves dot itself.
  if (ev.phase == Phase::Mark || ev.phase == Phase::Allocating || ev.phase == Phase::First) {
    expr_fold(tree, current, &dot);
    return;
  }
  // Only tree->lhs is folded; its value plus its section's vma (or the current section's vma when
  // it has none) becomes dot.
  expr_fold(tree->lhs, current, &dot);
  if (!ev.result.valid) {
    knit_message("%F%P:%pS invalid assignment to location counter\n", &tree->pos);
    return;
  }
  uint64_t base = ev.result.section ? ev.result.section->vma : current->vma;
  uint64_t new_dot = ev.result.value + base;
  // Dot only moves forward here. Example: vma 0x2000 and value 0x40 give 0x2040; if dot is already
  // 0x2080 it stays there.
  if (new_dot >= dot) dot = new_dot;
}

void size_output_section(Walk& walk, OutputSectionStatement* os, uint64_t& dot) {
  Evaluator& ev = evaluator();
  Section* section = os->bfd_section;
  // Skipped sections leave dot unchanged and do not become walk.entered.
  if (is_discard(os) || !section || (section->flags & kSecExclude)) return;
  walk.entered = os;
  walk.prefer_next = false;
  Expr* address = os->address;
  // An address written in the script wins over -Ttext and --section-start.
  if (!address) {
    auto start = walk.section_starts.find(os->name);
    if (start != walk.section_starts.end()) address = start->second;
  }
  MemoryRegion* region = nullptr;
  if (address) {
    // Folded against the absolute section; a relative result adds its section's vma. A
    // non-constant result is tolerated during the mark pass.
    expr_fold(address, absolute_section(), &dot);
    if (ev.result.valid) {
      dot = ev.result.value + (ev.result.section ? ev.result.section->vma : 0);
    } else if (ev.phase != Phase::Mark) {
      knit_message("%F%P:%pS: non constant or forward reference address expression for section %s\n",
                   &address->pos, os->name.c_str());
    }
  } else {
    // Without an address the region decides the start; it is stored back on os so later passes and
    // the load-address step reuse it.
    region = choose_region(os, section);
    os->region = region;
    bool loadable = (section->flags & kSecAlloc) && (section->flags & kSecLoad);
    // The missing-region diagnostic is given only in the mark pass, only for loadable sections of
    // a non-relocatable link, and only when regions were declared.
    if (region->name == "*default*" && regions_declared() && loadable && ev.phase == Phase::Mark &&
        link_options().kind != LinkKind::Relocatable) {
      if (link_options().check_sections)
        knit_message("%F%P: error: no memory region specified for loadable section `%s'\n", os->name.c_str());
      else
        knit_message("%P: warning: no memory region specified for loadable section `%s'\n", os->name.c_str());
    }
    // The *default* region leaves dot where the previous statement put it.
    if (region->name != "*default*") dot = region->current;
  }
  // An ALIGN expression overrides the section's own alignment and is stored on it; powers of 0 or
  // 64 and above leave dot alone.
  int power = os->align ? expr_get_power(os->align, "section alignment")
                        : static_cast<int>(section->alignment_power);
  if (power > 0 && power < 64) {
    if (os->align) section->alignment_power = static_cast<unsigned>(power);
    uint64_t unaligned = dot;
    dot = align_up(dot, uint64_t{1} << power);
    // Example: dot 0x1004 with power 4 becomes 0x1010, and with --warn-section-align or an
    // explicit address the mark pass warns "changed by 12".
    if (dot != unaligned && ev.phase == Phase::Mark && (link_options().warn_section_align || address))
      knit_message("%P: warning: start of section %s changed by %ld\n", os->name.c_str(),
                   static_cast<long>(dot - unaligned));
  }
  section->vma = dot;
  section->address_assigned = true;
  if (os->fill_expression) os->fill = expr_get_fill(os->fill_expression, os->fill, "fill value");
  // Children are sized with a separate counter, so the size is how far it moved from vma.
  uint64_t inner = dot;
  section->pieces.clear();
  size_list(walk, os->children, os, section, inner);
  section->size = inner - section->vma;
  // BLOCK rounds the size up to a multiple of its value.
  if (os->block) {
    uint64_t block = expr_get_value(os->block, 1, "block");
    section->size = align_up(section->size, block);
  }
  // Load address order: AT(expr), then the load region's current position aligned (to 1 with
  // align_with_input), then the previous allocated section's offset, otherwise lma equals vma.
  if (os->load_base) {
    section->lma = expr_get_absolute_int(os->load_base, section->vma, "load base");
  } else if (os->load_region) {
    uint64_t alignment = os->align_with_input ? 1 : uint64_t{1} << section->alignment_power;
    section->lma = align_up(os->load_region->current, alignment);
  } else if (walk.previous && walk.previous->load_region == os->load_region &&
             (section->flags & kSecAlloc)) {
    // Sections that share a load region keep the previous distance
    // between load and run addresses.
    const Section* before = walk.previous->bfd_section;
    // Example: previous vma 0x2000 and lma 0x8000, this vma 0x2100, so lma is 0x8100.
    section->lma = section->vma + (before->lma - before->vma);
    bool before_tbss = (before->flags & kSecThreadLocal) && !(before->flags & kSecHasContents);
    // A previous tbss section has no extent here, so only starting below the previous start counts
    // as moving backwards.
    if (section->vma < before->vma + (before_tbss ? 0 : before->size) && ev.phase == Phase::Final)
      knit_message("%P: warning: dot moved backwards before `%s'\n", os->name.c_str());
  } else {
    section->lma = section->vma;
  }
  section->load_address_assigned = true;
  // In a relocatable link even unallocated sections advance dot.
  bool allocated = (section->flags & kSecAlloc) || link_options().kind == LinkKind::Relocatable;
  // Thread-local data without contents takes no room from what follows.
  bool tbss = (section->flags & kSecThreadLocal) && !(section->flags & kSecHasContents);
  if (allocated) {
    // A tbss section leaves dot at its own vma.
    dot = section->vma + (tbss ? 0 : section->size);
    MemoryRegion* used = region ? region : os->region;
    // Regions advance only for sections placed by a region, not by an explicit address.
    if (used && !address) {
      used->current = dot;
      check_region(walk, used, os, section->vma, dot);
    }
    if (os->load_region) {
      os->load_region->current = section->lma + section->size;
      check_region(walk, os->load_region, os, section->lma, os->load_region->current);
    }
  }
  os->processed = true;
  // Only allocated sections become the reference for the next section's load address.
  if (section->flags & kSecAlloc) walk.previous = os;
}

void size_list(Walk& walk, StatementList& list, OutputSectionStatement* os, Section* current, uint64_t& dot) {
  Evaluator& ev = evaluator();
  for (Statement* s = list.head; s; s = s->next) {
    switch (s->kind) {
      case StatementKind::Assignment: {
        Expr* tree = static_cast<AssignmentStatement*>(s)->expression;
        bool to_dot = (tree->kind == ExprKind::Assign) && tree->name == ".";
        // Inside a section, a dot assignment that keeps its section during the mark pass sets
        // update_dot, which protects a zero-size section from remove_empty_sections.
        if (os && to_dot) {
          ev.dot_section_kept = false;
          size_dot_assignment(tree, current, dot);
          if (ev.phase == Phase::Mark && ev.dot_section_kept) os->update_dot = true;
        } else {
          // Top-level assignments that read dot need a section for the value;
          // top_level_dot_section supplies it.
          if (!os && !to_dot) ev.dot_section = top_level_dot_section(walk, s);
          expr_fold(tree, current, &dot);
          // After a top-level dot assignment, values taken from dot belong to the next section.
          if (!os && to_dot) walk.prefer_next = true;
        }
        break;
      }
      case StatementKind::Data: {
        auto* data = static_cast<DataStatement*>(s);
        // The data value is folded as absolute; an invalid one is reported only in the final pass.
        expr_fold(data->expression, absolute_section(), &dot);
        if (ev.result.valid) {
          data->value = ev.result.value + (ev.result.section ? ev.result.section->vma : 0);
        } else if (ev.phase == Phase::Final) {
          knit_message("%F%P: invalid data statement\n");
        }
        data->output_section = current;
        data->output_offset = dot - current->vma;
        if (ev.phase == Phase::Final && os) {
          SectionPiece piece;
          piece.offset = data->output_offset;
          piece.size = data_size(data->type);
          // Stored least significant byte first, with zeros past eight bytes. Example: a 4-byte
          // piece with value 0x11223344 holds 44 33 22 11.
          for (unsigned i = 0; i < piece.size; ++i)
            piece.bytes.push_back(static_cast<unsigned char>(i < 8 ? data->value >> (8 * i) : 0));
          current->pieces.push_back(std::move(piece));
        }
        dot += data_size(data->type);
        break;
      }
      case StatementKind::Wildcard:
        // Wildcards outside an output section place nothing.
        if (os) size_inputs(static_cast<WildcardStatement*>(s), os, current, dot);
        break;
      case StatementKind::Fill:
        if (os) os->fill = static_cast<FillStatement*>(s)->fill;
        break;
      case StatementKind::Padding:
        // Padding advances dot in every phase.
        dot += static_cast<PaddingStatement*>(s)->size;
        break;
      case StatementKind::Group:
        size_list(walk, static_cast<GroupStatement*>(s)->children, os, current, dot);
        break;
      case StatementKind::OutputSection:
        size_output_section(walk, static_cast<OutputSectionStatement*>(s), dot);
        // After a section, the evaluator's current section returns to absolute for top-level
        // statements.
        ev.current_section = absolute_section();
        break;
      default:
        break;
    }
  }
}

void sizing_pass(Walk& walk) {
  Evaluator& ev = evaluator();
  // Each pass bumps the evaluator's pass counter, restarts regions and dot at 0, clears the walk
  // state and walks from the top.
  ++ev.statement_pass;
  reset_regions();
  uint64_t dot = 0;
  walk.entered = nullptr;
  walk.previous = nullptr;
  walk.prefer_next = false;
  ev.dot_section = nullptr;
  size_list(walk, script_tree().statements, nullptr, absolute_section(), dot);
}

// Output sections that stayed empty in the mark pass leave the output.
void remove_empty_sections() {
  for (OutputSectionStatement* os : script_tree().output_sections) {
    Section* section = os->bfd_section;
    // Runs after the mark pass; later passes skip excluded sections in size_output_section, so a
    // removed section takes no room.
    if (!section || section->size != 0 || os->update_dot) continue;
    section->flags |= kSecExclude;
  }
}

// The data-segment adjustment around the allocating passes.
void size_data_segment(Walk& walk) {
  Evaluator& ev = evaluator();
  DataSegment& seg = ev.data_segment;
  // The first allocating pass runs with state None; only the evaluator, during the pass, can move
  // it to EndSeen. If the end of the data segment was not reached, nothing is adjusted.
  ev.phase = Phase::Allocating;
  seg.state = DataSegmentState::None;
  sizing_pass(walk);
  if (seg.state != DataSegmentState::EndSeen) {
    seg.state = DataSegmentState::Done;
    return;
  }
  // A page size of 0 is treated as 1.
  uint64_t page = seg.page_size ? seg.page_size : 1;
  if (ev.environment.relro && seg.relro_end) {
    uint64_t old_base = seg.base;
    // RELRO: the section ends are pulled so that relro_end minus relro_offset lands on a page
    // boundary, working from the last allocated section inside [base, relro_end - relro_offset)
    // backwards, each aligned down.
    uint64_t rounded = align_up(seg.relro_end, page);
    uint64_t desired_end = rounded - seg.relro_offset;
    std::vector<OutputSectionStatement*>& sections = script_tree().output_sections;
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
      Section* section = (*it)->bfd_section;
      if (!section || (section->flags & kSecExclude) || !(section->flags & kSecAlloc)) continue;
      if (section->vma < seg.base || section->vma >= seg.relro_end - seg.relro_offset) continue;
      bool tbss = (section->flags & kSecThreadLocal) && !(section->flags & kSecHasContents);
      uint64_t end = section->vma + (tbss ? 0 : section->size);
      uint64_t alignment = uint64_t{1} << section->alignment_power;
      // Example: page 0x1000, relro_end 0x3200, offset 0 give rounded 0x4000; a last section at
      // 0x3000 of size 0x200 and alignment 16 moves to 0x3e00, which becomes the next desired end.
      uint64_t start = (section->vma + desired_end - end) & ~(alignment - 1);
      desired_end = start;
    }
    // The computed base must not fall below the base before adjusting.
    if (desired_end < old_base) KNIT_INTERNAL_ERROR();
    seg.state = DataSegmentState::RelroAdjust;
    seg.base = desired_end;
    sizing_pass(walk);
    // If the adjusted pass pushed relro_end past the rounded boundary, the old base is restored
    // and the layout redone.
    if (seg.relro_end > rounded) {
      seg.base = old_base;
      sizing_pass(walk);
    }
    return;
  }
  // first is the room from base to its next page boundary, last the bytes of end into its page.
  // Example: page 0x1000, base 0x2f00, end 0x4080 give 0x100 and 0x80; they fit one page, so an
  // Adjust pass runs.
  uint64_t first = (0 - seg.base) & (page - 1);
  uint64_t last = seg.end & (page - 1);
  if (first && last && seg.base / page != seg.end / page && first + last <= page) {
    seg.state = DataSegmentState::Adjust;
    sizing_pass(walk);
  } else {
    seg.state = DataSegmentState::Done;
  }
}

}  // namespace

void process_insert_statements() {
  ScriptTree& tree = script_tree();
  if (!tree.has_insert) return;
  if (link_options().non_contiguous_regions)
    knit_message("warning: INSERT statement in linker script is incompatible with --enable-non-contiguous-regions.\n");
  // The output sections before each INSERT, back to the previous INSERT
  // or the start of its script, move next to the named output section,
  // which may come later (in the default script read after a -T script).
  struct Move {
    InsertStatement* insert;
    std::vector<Statement*> moving;
  };
  std::vector<Move> moves;
  std::vector<Statement*> kept;
  // Index in kept where the current script part begins; a part ends at a script start or an
  // INSERT.
  size_t part_start = 0;
  for (Statement* s = tree.statements.head; s; s = s->next) {
    // part_start is taken before s is pushed, so the statement that starts a script belongs to the
    // new part.
    if (std::find(tree.script_starts.begin(), tree.script_starts.end(), s) != tree.script_starts.end())
      part_start = kept.size();
    if (s->kind != StatementKind::Insert) {
      kept.push_back(s);
      continue;
    }
    Move& move = moves.emplace_back(Move{static_cast<InsertStatement*>(s), {}});
    // Only output-section statements move; other statements of the part keep their place.
    for (size_t i = part_start; i < kept.size();) {
      if (kept[i]->kind == StatementKind::OutputSection) {
        move.moving.push_back(kept[i]);
        kept.erase(kept.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    // The INSERT itself stays, and the next part starts after it.
    kept.push_back(s);
    part_start = kept.size();
  }
  for (const Move& move : moves) {
    // Targets are looked up after all removals, in INSERT order, so a later INSERT may name a
    // section an earlier one moved.
    auto target = std::find_if(kept.begin(), kept.end(), [&](Statement* k) {
      return k->kind == StatementKind::OutputSection &&
             static_cast<OutputSectionStatement*>(k)->name == move.insert->where;
    });
    if (target == kept.end()) knit_message("%F%P: %s not found for insert\n", move.insert->where.c_str());
    // After the target unless it is INSERT BEFORE.
    size_t at = static_cast<size_t>(target - kept.begin()) + (move.insert->is_before ? 0 : 1);
    kept.insert(kept.begin() + static_cast<long>(at), move.moving.begin(), move.moving.end());
  }
  tree.statements.clear();
  for (Statement* s : kept) {
    // next is cleared before appending, as the old links would join the old order.
    s->next = nullptr;
    tree.statements.append(s);
  }
  // The output-section list follows the statement order.
  std::vector<OutputSectionStatement*> order;
  for (Statement* s : kept)
    if (s->kind == StatementKind::OutputSection) order.push_back(static_cast<OutputSectionStatement*>(s));
  // Output sections absent from the top-level statements keep their relative order after the
  // others.
  for (OutputSectionStatement* os : tree.output_sections)
    if (std::find(order.begin(), order.end(), os) == order.end()) order.push_back(os);
  tree.output_sections = order;
}

void apply_sort_section_option() {
  SortSection option = link_options().sort_section;
  // Without --sort-section the patterns are left as written.
  if (option == SortSection::None) return;
  // Descends into output section bodies and changes wildcard patterns in place.
  std::function<void(StatementList&)> walk = [&](StatementList& list) {
    for (Statement* s = list.head; s; s = s->next) {
      if (s->kind == StatementKind::OutputSection) walk(static_cast<OutputSectionStatement*>(s)->children);
      if (s->kind != StatementKind::Wildcard) continue;
      for (SectionPattern& pattern : static_cast<WildcardStatement*>(s)->sections) {
        // .init and .fini patterns are never sorted by this option.
        if (pattern.pattern == ".init" || pattern.pattern == ".fini") continue;
        // An unsorted pattern takes the option's sort; a pattern sorted by the other key gets the
        // option as its second key; one already sorted by the same key is unchanged.
        if (pattern.sort == SortKind::None)
          pattern.sort = option == SortSection::Name ? SortKind::ByName : SortKind::ByAlignment;
        else if (pattern.sort == SortKind::ByName && option == SortSection::Alignment)
          pattern.sort = SortKind::NameThenAlignment;
        else if (pattern.sort == SortKind::ByAlignment && option == SortSection::Name)
          pattern.sort = SortKind::AlignmentThenName;
      }
    }
  };
  walk(script_tree().statements);
}

void assign_addresses() {
  Evaluator& ev = evaluator();
  Walk walk;
  walk.output.filename = link_options().output_name;
  // Collects top-level address statements; a later one for the same section replaces an earlier
  // one.
  for (Statement* s = script_tree().statements.head; s; s = s->next) {
    if (s->kind == StatementKind::Address) {
      auto* start = static_cast<AddressStatement*>(s);
      walk.section_starts[start->section_name] = start->address;
    }
  }
  // Sections are made, a mark pass sizes them, empty ones go (except in relocatable links),
  // data-segment passes follow, then an assigning pass and a final pass that records pieces and
  // reports, and lastly symbols are finalized.
  make_output_sections();
  ev.phase = Phase::Mark;
  sizing_pass(walk);
  if (link_options().kind != LinkKind::Relocatable) remove_empty_sections();
  size_data_segment(walk);
  ev.phase = Phase::Assigning;
  sizing_pass(walk);
  ev.phase = Phase::Final;
  sizing_pass(walk);
  expr_finalize_symbols();
}

void check_section_addresses(unsigned address_bits) {
  // Example: 32 bits give a mask of 0xffffffff.
  uint64_t mask = address_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << address_bits) - 1;
  struct Range {
    const Section* section;
    uint64_t lma, vma, size;
    bool overlay;
  };
  std::vector<Range> ranges;
  for (OutputSectionStatement* os : script_tree().output_sections) {
    const Section* section = os->bfd_section;
    // Only allocated, non-excluded sections with size take part.
    if (!section || (section->flags & kSecExclude) || !(section->flags & kSecAlloc) || section->size == 0)
      continue;
    // Thread-local data without contents occupies no addresses of its own.
    if ((section->flags & kSecThreadLocal) && !(section->flags & kSecHasContents)) continue;
    Range range{section, section->lma & mask, section->vma & mask, section->size, os->in_overlay};
    // The last byte of each range, in the output's address width.
    if (((range.vma + range.size - 1) & mask) < range.vma)
      knit_message("%X%P: section %s VMA wraps around address space\n", section->name.c_str());
    else if (((range.lma + range.size - 1) & mask) < range.lma)
      knit_message("%X%P: section %s LMA wraps around address space\n", section->name.c_str());
    ranges.push_back(range);
  }
  // Sorted copies by lma or vma; the stable sort keeps script order for equal starts, and only
  // neighbours are compared.
  auto check = [&](bool load) {
    std::vector<Range> sorted = ranges;
    auto start = [load](const Range& r) { return load ? r.lma : r.vma; };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const Range& a, const Range& b) { return start(a) < start(b); });
    for (size_t i = 1; i < sorted.size(); ++i) {
      const Range& previous = sorted[i - 1];
      const Range& current = sorted[i];
      // A never-loaded section in the pair skips the load-address check.
      if (load && ((previous.section->flags | current.section->flags) & kSecNeverLoad)) continue;
      // The sections of an overlay share their addresses by design.
      if (!load && previous.overlay && current.overlay) continue;
      uint64_t previous_end = start(previous) + previous.size - 1;
      if (start(current) > previous_end) continue;
      knit_message(load ? "%X%P: section %s LMA [%V,%V] overlaps section %s LMA [%V,%V]\n"
                        : "%X%P: section %s VMA [%V,%V] overlaps section %s VMA [%V,%V]\n",
                   current.section->name.c_str(), start(current), start(current) + current.size - 1,
                   previous.section->name.c_str(), start(previous), previous_end);
    }
  };
  // Load addresses are checked before run addresses.
  check(true);
  check(false);
}

void report_region_overflows() {
  for (const MemoryRegion& region : script_tree().regions) {
    if (region.name == "*default*") continue;
    // Example: origin 0x1000, length 0x100, current 0x1104: used 0x104, overflowed by 4 bytes.
    uint64_t used = region.current - region.origin;
    if (used <= region.length) continue;
    unsigned long amount = static_cast<unsigned long>(used - region.length);
    knit_message(amount == 1 ? "%X%P: region `%s' overflowed by %lu byte\n"
                             : "%X%P: region `%s' overflowed by %lu bytes\n",
                 region.name.c_str(), amount);
  }
}

void print_memory_usage(FILE* stream) {
  // Units: an exact GB multiple prints in GB, then an exact MB multiple in MB, then a size not a
  // multiple of 1024 in bytes, otherwise KB. Example: 12288 prints as 12 KB, 1000 as 1000 B, and 0
  // as 0 GB.
  auto size_text = [](uint64_t size) {
    char buffer[40];
    unsigned long long value = size;
    if (size % (uint64_t{1} << 30) == 0)
      std::snprintf(buffer, sizeof buffer, "%10llu GB", value >> 30);
    else if (size % (uint64_t{1} << 20) == 0)
      std::snprintf(buffer, sizeof buffer, "%10llu MB", value >> 20);
    else if (size % 1024 != 0)
      std::snprintf(buffer, sizeof buffer, " %10llu B", value);
    else
      std::snprintf(buffer, sizeof buffer, "%10llu KB", value >> 10);
    return std::string(buffer);
  };
  std::fprintf(stream, "Memory region         Used Size  Region Size  %%age Used\n");
  for (const MemoryRegion& region : script_tree().regions) {
    if (region.name == "*default*") continue;
    uint64_t used = region.current - region.origin;
    std::fprintf(stream, "%16s: %s%s", region.name.c_str(), size_text(used).c_str(),
                 size_text(region.length).c_str());
    // A zero-length region gets no percentage, as that would divide by zero.
    if (region.length != 0)
      std::fprintf(stream, "    %6.2f%%", static_cast<double>(used) * 100.0 / static_cast<double>(region.length));
    std::fprintf(stream, "\n");
  }
}

}  // namespace knit

// The link hash table (open addressing over entries kept in creation
// order), symbol resolution, COMDAT groups and archive member pulling.
#include <elf.h>

#include <cstring>
#include <string>

#include "elf_object.h"
#include "link.h"

using namespace xof_internal;

namespace {

// The starting slot count. It must be a power of two, because find_slot and grow turn a hash into
// a slot by masking it with the size minus one.
constexpr unsigned kInitialSlots = 1024;

// Probes linearly from hash & mask. A slot holds an entry index plus one, so 0 means empty. It
// returns the entry whose stored hash and name both match. Otherwise it returns null with *slot
// set to the first empty slot, where a new entry goes. The loop has no other exit, so it depends
// on xof_link_hash_lookup growing the table before it fills.
xof_link_hash_entry *find_slot(xof_link_hash_table *t, const char *name, unsigned long hash, size_t *slot) {
  size_t mask = t->slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    uint32_t index = t->slots[i];
    if (index == 0) {
      *slot = i;
      return nullptr;
    }
    xof_link_hash_entry *e = &t->entries[index - 1];
    // Comparing the saved hash first means strcmp runs only on real hash matches, not on every
    // probe collision.
    if (t->slot_hashes[i] == hash && strcmp(e->name, name) == 0) {
      *slot = i;
      return e;
    }
  }
}

// Doubles both slot arrays and reinserts every occupied slot using its saved hash, so no name is
// hashed again. Entries themselves do not move; only their slot positions change. For example,
// hash 1500 sat at slot 476 of 1024 and moves to slot 1500 of 2048.
void grow(xof_link_hash_table *t) {
  std::vector<uint32_t> old = std::move(t->slots);
  std::vector<unsigned long> old_hashes = std::move(t->slot_hashes);
  t->slots.assign(old.size() * 2, 0);
  t->slot_hashes.assign(old.size() * 2, 0);
  size_t mask = t->slots.size() - 1;
  for (size_t i = 0; i < old.size(); ++i) {
    if (!old[i]) continue;
    size_t j = old_hashes[i] & mask;
    while (t->slots[j]) j = (j + 1) & mask;
    t->slots[j] = old[i];
    t->slot_hashes[j] = old_hashes[i];
  }
}

// Visibility: the most constraining non-default one wins.
unsigned char merge_visibility(unsigned char a, unsigned char b) {
  if (a == STV_DEFAULT) return b;
  if (b == STV_DEFAULT) return a;
  // Internal ranks 0, hidden ranks 1 and any other value, such as protected, ranks 2, and the
  // lower rank wins. So hidden merged with protected gives hidden.
  auto rank = [](unsigned char v) { return v == STV_INTERNAL ? 0 : v == STV_HIDDEN ? 1 : 2; };
  return rank(a) <= rank(b) ? a : b;
}


// Marks the members of duplicate COMDAT groups and link-once sections as
// discarded; the first copy seen is kept.
void discard_duplicate_groups(xof_link_hash_table *t, xof *input) {
  // Group signatures and link-once names share the t->groups set across all inputs. The first
  // input to insert a key keeps its sections, and every later holder of that key loses them.
  for (xof_section *sec = input->first_section; sec; sec = sec->next) {
    if (sec->elf.sh_type == SHT_GROUP) {
      uint32_t flags = 0;
      xof_section **members = nullptr;
      long count = xof_elf_group_members(input, sec, &flags, &members);
      const char *signature = sec->elf.group_name ? sec->elf.group_name : sec->name;
      // Only COMDAT groups are deduplicated. A group whose members could not be read (count < 0)
      // is left alone.
      if (count >= 0 && (flags & GRP_COMDAT) && !t->groups.insert(signature).second)
        for (long i = 0; i < count; ++i) members[i]->discarded = true;
      free(members);
    } else if (strncmp(sec->name, ".gnu.linkonce.", 14) == 0 && !t->groups.insert(sec->name).second) {
      sec->discarded = true;
    }
  }
}

// The alignment of the common symbol at INDEX of the input's symbol
// table: ELF keeps it in st_value, which the reader replaces by the size.
unsigned common_alignment_power(xof *input, long index) {
  const ElfObject *elf = input->elf.get();
  xof_section *symtab = elf && elf->symtab_index < elf->by_index.size() ? elf->by_index[elf->symtab_index] : nullptr;
  const unsigned char *data = symtab ? xof_section_data(input, symtab) : nullptr;
  bool wide = xof_get_arch_size(input) == 64;
  uint64_t entry = wide ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
  // Canonical symbol i is raw entry i + 1. A missing symbol table or an entry past its end gives
  // power 0.
  uint64_t at = static_cast<uint64_t>(index + 1) * entry;   // entry 0 is the null symbol
  if (!data || at + entry > symtab->size) return 0;
  uint64_t align = 0;
  if (wide) {
    Elf64_Sym st;
    memcpy(&st, data + at, sizeof st);
    align = st.st_value;
  } else {
    Elf32_Sym st;
    memcpy(&st, data + at, sizeof st);
    align = st.st_value;
  }
  unsigned power = 0;
  while (power < 16 && (uint64_t{1} << power) < align) ++power;
  return power;
}

void notify(xof_link_info *info, const xof_link_event &event) {
  if (info->notify) info->notify(&event, info->notify_data);
}

// The file of an earlier definition or common of H.
xof *holder(const xof_link_hash_entry *h) {
  // For a common, this is the file that set its current size; for a definition, the owner of its
  // section, or null when there is no section.
  if (h->type == xof_link_hash_common) return h->u.c.abfd;
  return h->u.def.section ? h->u.def.section->owner : nullptr;
}

void notify_common(xof_link_info *info, xof *input, const xof_link_hash_entry *h, xof_link_common_kind kind) {
  // Common-symbol events are sent only when warn_common is set.
  if (!info->warn_common) return;
  xof_link_event event{};
  event.kind = XOF_LINK_COMMON_MET;
  event.name = h->name;
  event.input = input;
  event.other = holder(h);
  event.common = kind;
  notify(info, event);
}

// The entry a definition of NAME goes to.  In a final link "base@@VER"
// (the default version) defines "base" itself, and the versioned name
// becomes an indirect entry to it; "base@VER" stays a name of its own.
xof_link_hash_entry *default_version_entry(xof_link_info *info, const char *name, bool common) {
  const char *at = strstr(name, "@@");
  // The plain lookup is used for names without "@@", for names starting with "@@", for commons and
  // for relocatable links.
  if (!at || at == name || common || info->relocatable) return xof_link_hash_lookup(info->hash, name, true, false, false);
  std::string base(name, at);
  // The base name lives in a temporary std::string, so it must be copied into the table. The
  // versioned name keeps the caller's storage.
  xof_link_hash_entry *h = xof_link_hash_lookup(info->hash, base.c_str(), true, true, false);
  xof_link_hash_entry *versioned = xof_link_hash_lookup(info->hash, name, true, false, false);
  if (!h || !versioned || versioned == h) return h;
  // Only a versioned entry that nothing has defined becomes an indirect link to base. One already
  // defined or common keeps its own entry.
  if (versioned->type == xof_link_hash_undefined || versioned->type == xof_link_hash_undefweak ||
      versioned->type == xof_link_hash_new) {
    // A reference made through the versioned name counts as a reference to base.
    if (versioned->type != xof_link_hash_new) h->referenced = true;
    versioned->type = xof_link_hash_indirect;
    versioned->u.i.link = h;
  }
  return h;
}

// One global symbol of an input joins the table; COMMON_POWER is the
// alignment of a common symbol.
void add_global(xof_link_info *info, xof *input, xof_symbol *sym, unsigned common_power) {
  // A symbol in a discarded section (the losing copy of a group) is treated as a reference, so it
  // binds to the copy that was kept.
  bool undefined = xof_is_und_section(sym->section) || (sym->section->discarded);
  bool common = xof_is_com_section(sym->section);
  bool weak = sym->flags & XOF_SYM_WEAK;
  // --wrap renames references only; definitions keep their names.
  xof_link_hash_entry *h = undefined ? xof_wrapped_link_hash_lookup(info, sym->name, true, false, false)
                                     : default_version_entry(info, sym->name, common);
  if (!h) return;
  // The entry is stored in the symbol so that relocation scanning and garbage collection can map
  // the symbol back to it.
  sym->userdata = h;
  // The low two bits of st_other are the visibility. They are merged over every input that names
  // the symbol, whether it defines or only references it.
  h->visibility = merge_visibility(h->visibility, sym->elf_other & 3);
  if (h->traced) {
    xof_link_event event{};
    event.kind = XOF_LINK_SYMBOL_SEEN;
    event.name = h->name;
    event.input = input;
    event.definition = !undefined;
    notify(info, event);
  }
  // The first reference records the referencing file and queues the entry on the undefined list. A
  // strong reference upgrades a weak undefined entry. Defined and common entries are only marked
  // referenced.
  if (undefined) {
    h->referenced = true;
    if (h->type == xof_link_hash_new) {
      h->type = weak ? xof_link_hash_undefweak : xof_link_hash_undefined;
      h->u.undef.abfd = input;
      xof_link_add_undef(info->hash, h);
    } else if (h->type == xof_link_hash_undefweak && !weak) {
      h->type = xof_link_hash_undefined;
    }
    return;
  }
  unsigned type = ELF32_ST_TYPE(sym->elf_info);
  // A common takes over new or undefined entries. Against another common, the largest size wins
  // together with its file, and the largest alignment is kept separately. For example, 8 bytes
  // aligned 8 followed by 16 bytes aligned 4 gives size 16 from the second file with power 3. A
  // definition always beats a common.
  if (common) {
    unsigned power = common_power;
    if (h->type == xof_link_hash_new || h->type == xof_link_hash_undefined || h->type == xof_link_hash_undefweak) {
      h->type = xof_link_hash_common;
      h->u.c.size = sym->value;
      h->u.c.alignment_power = power;
      h->u.c.abfd = input;
      h->elf_type = STT_OBJECT;
    } else if (h->type == xof_link_hash_common) {
      notify_common(info, input, h,
                    sym->value > h->u.c.size   ? XOF_COMMON_OVERRIDING_SMALLER
                    : sym->value < h->u.c.size ? XOF_COMMON_OVERRIDDEN_BY_LARGER
                                               : XOF_COMMON_MULTIPLE);
      if (sym->value > h->u.c.size) {
        h->u.c.size = sym->value;
        h->u.c.abfd = input;
      }
      if (power > h->u.c.alignment_power) h->u.c.alignment_power = power;
    } else if (h->type == xof_link_hash_defined || h->type == xof_link_hash_defweak) {
      notify_common(info, input, h, XOF_COMMON_OVERRIDDEN_BY_DEFINITION);
    }
    return;
  }
  bool replace = h->type == xof_link_hash_new || h->type == xof_link_hash_undefined ||
                 h->type == xof_link_hash_undefweak || h->type == xof_link_hash_common ||
                 (h->type == xof_link_hash_defweak && !weak);
  // Two strong definitions are reported, unless multiple definitions are allowed or both are the
  // same absolute value. In every case the first definition stays.
  if (h->type == xof_link_hash_defined && !weak && !h->linker_defined) {
    // Two absolute definitions of one value agree.
    bool same_absolute = xof_is_abs_section(sym->section) && h->u.def.section &&
                         xof_is_abs_section(h->u.def.section) && h->u.def.value == sym->value;
    if (info->allow_multiple_definition || same_absolute) return;
    xof_link_problem p{};
    p.kind = XOF_LINK_MULTIPLE_DEFINITION;
    p.name = h->name;
    p.input = input;
    p.section = sym->section;
    p.offset = sym->value;
    p.other = h->u.def.section ? h->u.def.section->owner : nullptr;
    report_problem(info, p);
    return;
  }
  // A linker-defined entry gives way to any strong definition. A weak definition never replaces a
  // defined entry or an earlier weak one, so the first weak definition wins.
  if (!replace && !(h->linker_defined && !weak)) return;
  // The event is sent before u.def overwrites u.c, because holder reads the common's file from it.
  if (h->type == xof_link_hash_common) notify_common(info, input, h, XOF_COMMON_DEFINITION_OVERRIDES);
  h->type = weak ? xof_link_hash_defweak : xof_link_hash_defined;
  // Once cleared, a later strong definition of the same name is reported as a duplicate.
  h->linker_defined = false;
  h->u.def.section = sym->section;
  h->u.def.value = sym->value;
  h->elf_type = static_cast<unsigned char>(type);
  h->size = sym->elf_size;
}

// The sections and global symbols of another flavour (a raw binary) take
// the ELF types, flags and bindings their generic flags describe, so that
// the ELF back end places and writes them like any other.
void give_elf_view(xof *input, const std::vector<xof_symbol *> &symbols) {
  // ELF inputs already carry real headers and bindings.
  if (xof_get_flavour(input) == XOF_FLAVOUR_ELF) return;
  for (xof_section *sec = input->first_section; sec; sec = sec->next) {
    sec->elf.sh_type = (sec->flags & XOF_SEC_HAS_CONTENTS) ? SHT_PROGBITS : SHT_NOBITS;
    uint64_t flags = 0;
    if (sec->flags & XOF_SEC_ALLOC) flags |= SHF_ALLOC;
    // A section is writable only when it is allocated and not read-only.
    if ((sec->flags & XOF_SEC_ALLOC) && !(sec->flags & XOF_SEC_READONLY)) flags |= SHF_WRITE;
    if (sec->flags & XOF_SEC_CODE) flags |= SHF_EXECINSTR;
    sec->elf.sh_flags = flags;
    sec->elf.sh_addralign = uint64_t{1} << sec->alignment_power;
  }
  // Global and weak symbols get a binding in the high nibble with type 0. Other symbols keep
  // whatever elf_info they already have.
  for (xof_symbol *sym : symbols)
    if (sym && (sym->flags & (XOF_SYM_GLOBAL | XOF_SYM_WEAK)))
      sym->elf_info = static_cast<unsigned char>(((sym->flags & XOF_SYM_WEAK) ? STB_WEAK : STB_GLOBAL) << 4);
}

bool add_object(xof *input, xof_link_info *info) {
  xof_link_hash_table *t = info->hash;
  long bound = xof_get_symtab_upper_bound(input);
  // The input is recorded before its symbols are read, so a file that fails here still appears in
  // inputs.
  LinkInput &in = t->inputs.emplace_back();
  in.abfd = input;
  // input_list always ends in null. The old terminator slot takes the input, and a new terminator
  // is appended.
  t->input_list.back() = input;
  t->input_list.push_back(nullptr);
  // A file with no symbols still joins the link, with a one-entry null symbol list, so its
  // sections are placed. Any other error fails.
  if (bound < 0) {
    if (xof_get_error() != XOF_ERR_NO_SYMBOLS) return false;
    in.symbols.assign(1, nullptr);
    give_elf_view(input, in.symbols);
    return true;
  }
  // The extra pointer gives room for the null terminator that canonicalisation writes.
  in.symbols.assign(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1, nullptr);
  long count = xof_canonicalize_symtab(input, in.symbols.data());
  if (count < 0) return false;
  // Trimmed to count plus the terminator. Relocation reading later receives symbols.data().
  in.symbols.resize(static_cast<size_t>(count) + 1);
  give_elf_view(input, in.symbols);
  // Duplicate groups must be discarded before globals are added, so that symbols in the losing
  // copies count as references at add_global.
  discard_duplicate_groups(t, input);
  for (long i = 0; i < count; ++i) {
    xof_symbol *sym = in.symbols[i];
    unsigned bind = ELF32_ST_BIND(sym->elf_info);
    if (bind == STB_LOCAL || (sym->flags & (XOF_SYM_SECTION_SYM | XOF_SYM_FILE))) continue;
    // Alignment is read from the raw symbol table only for commons.
    add_global(info, input, sym, xof_is_com_section(sym->section) ? common_alignment_power(input, i) : 0);
  }
  return true;
}

bool add_member(xof *member, xof_link_info *info) {
  // Membership is recorded before the format check. Once tried, a member is never added again,
  // whether or not it succeeded.
  if (!info->hash->loaded_members.insert(member).second) return true;
  if (!xof_check_format(member, XOF_FORMAT_OBJECT) || !add_object(member, info)) {
    report_bad_input(info, member, nullptr);
    return false;
  }
  return true;
}

// Pulls the members whose index entries name a symbol still undefined,
// until a whole pass pulls nothing.
bool pull_members(xof *archive, xof_link_info *info) {
  bool ok = true, changed = true;
  // Passes repeat because a member pulled late can reference symbols that members earlier in the
  // map define. The loop stops after a pass that pulls nothing. A failed member is already in
  // loaded_members, so it cannot keep the loop going.
  while (changed) {
    changed = false;
    xof_carsym *entry = nullptr;
    for (long i = xof_get_next_mapent(archive, XOF_NO_MORE_SYMBOLS, &entry); i != XOF_NO_MORE_SYMBOLS;
         i = xof_get_next_mapent(archive, i, &entry)) {
      xof_link_hash_entry *h = xof_link_hash_lookup(info->hash, entry->name, false, false, false);
      // A default version "base@@VER" also answers references to "base".
      const char *at = strstr(entry->name, "@@");
      // If the map names "base@@VER" and the full name is not a strong reference, a strong
      // reference to "base" is looked for instead.
      if ((!h || h->type != xof_link_hash_undefined) && at && at != entry->name && !info->relocatable)
        h = xof_link_hash_lookup(info->hash, std::string(entry->name, at).c_str(), false, false, false);
      // Only strong undefined entries pull members; weak references do not.
      if (!h || h->type != xof_link_hash_undefined) continue;
      xof *member = xof_get_elt_at_index(archive, i);
      if (!member) {
        report_bad_input(info, archive, nullptr);
        return false;
      }
      // One member can appear in the map under many symbols.
      if (info->hash->loaded_members.count(member)) continue;
      xof_link_event event{};
      event.kind = XOF_LINK_MEMBER_PULLED;
      event.name = h->name;
      event.input = member;
      event.other = h->u.undef.abfd;
      notify(info, event);
      if (!add_member(member, info)) ok = false;
      changed = true;
    }
  }
  return ok;
}

}  // namespace

namespace xof_internal {

void report_problem(xof_link_info *info, xof_link_problem problem) {
  // Every problem raises the error count, whether or not a report callback is set.
  ++info->errors;
  if (info->report) info->report(&problem, info->report_data);
}

void report_bad_input(xof_link_info *info, xof *input, xof_section *section) {
  xof_link_problem p{};
  p.kind = XOF_LINK_BAD_INPUT;
  p.input = input;
  p.section = section;
  // The current library error is captured, so callers set it before calling this.
  p.error = xof_get_error();
  report_problem(info, p);
}

}  // namespace xof_internal

xof_link_hash_table *xof_link_hash_table_create(xof *output) {
  // Only ELF outputs whose machine and class have a backend can be linked.
  if (!output || !output->target || output->target->flavour != XOF_FLAVOUR_ELF)
    return fail(XOF_ERR_INVALID_OPERATION, static_cast<xof_link_hash_table *>(nullptr));
  const LinkBackend *backend = link_backend(output->target->elf_machine, output->target->elf_class);
  if (!backend) return fail(XOF_ERR_INVALID_TARGET, static_cast<xof_link_hash_table *>(nullptr));
  auto *t = new xof_link_hash_table;
  t->output = output;
  t->backend = backend;
  t->slots.assign(kInitialSlots, 0);
  t->slot_hashes.assign(kInitialSlots, 0);
  // The input list starts as just its null terminator.
  t->input_list.push_back(nullptr);
  return t;
}

void xof_link_hash_table_free(xof_link_hash_table *table) {
  // linker_input exists only after xof_link_size_sections has run.
  if (table && table->linker_input) xof_close_all_done(table->linker_input);
  delete table;
}

xof_link_hash_entry *xof_link_hash_lookup(xof_link_hash_table *t, const char *name, bool create, bool copy,
                                          bool follow) {
  if (!t || !name) return fail(XOF_ERR_INVALID_OPERATION, static_cast<xof_link_hash_entry *>(nullptr));
  unsigned long hash = xof_hash_string(name);
  size_t slot = 0;
  xof_link_hash_entry *e = find_slot(t, name, hash, &slot);
  if (!e) {
    if (!create) return nullptr;
    // Grows the table when one more entry would pass three-quarters load. With 1024 slots, adding
    // the 769th entry first doubles the table to 2048.
    if ((t->entries.size() + 1) * 4 > t->slots.size() * 3) {
      grow(t);
      // The slot found before growing is stale, so it is searched for again.
      find_slot(t, name, hash, &slot);
    }
    e = &t->entries.emplace_back();
    // Without copy, the caller's string must outlive the table.
    e->name = copy ? t->names.emplace_back(name).c_str() : name;
    // -1 means that no GOT or PLT offset has been assigned yet.
    e->got_offset = -1;
    e->plt_offset = -1;
    t->slots[slot] = static_cast<uint32_t>(t->entries.size());
    t->slot_hashes[slot] = hash;
  }
  // An indirect chain longer than the table is a loop: stop there.
  for (size_t steps = 0; follow && e->type == xof_link_hash_indirect && e->u.i.link && steps <= t->entries.size();
       ++steps)
    e = e->u.i.link;
  return e;
}

xof_link_hash_entry *xof_wrapped_link_hash_lookup(xof_link_info *info, const char *name, bool create, bool copy,
                                                  bool follow) {
  if (info->wrap) {
    for (const char *const *w = info->wrap; *w; ++w) {
      // Each wrap entry is checked in order. A reference to a wrapped name goes to "__wrap_" plus
      // the name, which is copied because the string is temporary. A reference to "__real_" plus
      // the name goes to the plain name.
      if (strcmp(name, *w) == 0) {
        std::string wrapped = std::string("__wrap_") + name;
        return xof_link_hash_lookup(info->hash, wrapped.c_str(), create, true, follow);
      }
      if (strncmp(name, "__real_", 7) == 0 && strcmp(name + 7, *w) == 0)
        return xof_link_hash_lookup(info->hash, name + 7, create, copy, follow);
    }
  }
  return xof_link_hash_lookup(info->hash, name, create, copy, follow);
}

void xof_link_hash_traverse(xof_link_hash_table *t, bool (*func)(xof_link_hash_entry *, void *), void *data) {
  // Visits entries in creation order and stops at the first false.
  for (xof_link_hash_entry &e : t->entries)
    if (!func(&e, data)) return;
}

void xof_link_add_undef(xof_link_hash_table *t, xof_link_hash_entry *h) {
  // An entry that has a successor or is the tail is already queued, so queuing it twice does
  // nothing. Otherwise it is appended, which keeps first-reference order.
  if (h->next_undef || t->undefs_tail == h) return;
  if (t->undefs_tail) t->undefs_tail->next_undef = h;
  else t->undefs = h;
  t->undefs_tail = h;
}

xof_link_hash_entry *xof_link_undefs(xof_link_hash_table *t) { return t->undefs; }

xof *const *xof_link_inputs(xof_link_hash_table *t) { return t->input_list.data(); }

bool xof_link_add_symbols(xof *input, xof_link_info *info, bool whole) {
  if (!input || !info || !info->hash) return fail(XOF_ERR_INVALID_OPERATION);
  // An archive with whole set adds every member. Otherwise only members that the symbol map shows
  // are needed are pulled.
  if (xof_check_format(input, XOF_FORMAT_ARCHIVE)) {
    if (whole) {
      bool ok = true;
      for (xof *m = xof_openr_next_archived_file(input, nullptr); m; m = xof_openr_next_archived_file(input, m))
        if (!add_member(m, info)) ok = false;
      // Iteration ends on a null member. Only XOF_ERR_NO_MORE_ARCHIVED_FILES means a normal end;
      // any other error is reported.
      if (xof_get_error() != XOF_ERR_NO_MORE_ARCHIVED_FILES) {
        report_bad_input(info, input, nullptr);
        return false;
      }
      return ok;
    }
    // Selective pulling needs the archive's symbol map.
    if (!xof_has_map(input)) {
      xof_set_error(XOF_ERR_NO_ARMAP);
      report_bad_input(info, input, nullptr);
      return false;
    }
    return pull_members(input, info);
  }
  if (!xof_check_format(input, XOF_FORMAT_OBJECT) || !add_object(input, info)) {
    report_bad_input(info, input, nullptr);
    return false;
  }
  return true;
}

// Adds only the defined globals, as absolute symbols at their addresses. The file itself is never
// added to inputs, so none of its sections are placed.
bool xof_link_add_just_symbols(xof *input, xof_link_info *info) {
  if (!input || !info || !info->hash) return fail(XOF_ERR_INVALID_OPERATION);
  long bound = xof_check_format(input, XOF_FORMAT_OBJECT) ? xof_get_symtab_upper_bound(input) : -1;
  std::vector<xof_symbol *> symbols(bound > 0 ? static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1 : 1);
  long count = bound >= 0 ? xof_canonicalize_symtab(input, symbols.data()) : -1;
  if (count < 0) {
    // An object without symbols is accepted as contributing nothing.
    if (bound < 0 && xof_get_error() == XOF_ERR_NO_SYMBOLS) return true;
    report_bad_input(info, input, nullptr);
    return false;
  }
  give_elf_view(input, symbols);
  for (long i = 0; i < count; ++i) {
    const xof_symbol *sym = symbols[i];
    bool defined = !xof_is_und_section(sym->section) && !xof_is_com_section(sym->section);
    if (!defined || ELF32_ST_BIND(sym->elf_info) == STB_LOCAL || (sym->flags & (XOF_SYM_SECTION_SYM | XOF_SYM_FILE)))
      continue;
    // Works on a copy, so the input's own symbol keeps its section and value.
    xof_symbol absolute = *sym;
    absolute.section = xof_abs_section_ptr;
    // A section-relative value becomes an address; for example, value 0x10 in a section at vma
    // 0x4000 becomes 0x4010.
    if (!xof_is_abs_section(sym->section)) absolute.value += sym->section->vma;
    add_global(info, input, &absolute, 0);
  }
  return true;
}

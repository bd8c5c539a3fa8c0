// symls: the options, and the passes that read, select, sort and print the
// symbols of one object.
#pragma once

#include <cstdint>
#include <vector>

#include "toolsupport_xof.h"

enum class OutputFormat { bsd, sysv, posix, just_symbols };
enum class SortMode { name, numeric, none, size };

struct SymlsOptions {
  OutputFormat format = OutputFormat::bsd;
  SortMode sort = SortMode::name;
  bool reverse = false;
  bool debug_syms = false;      // -a
  bool defined_only = false;
  bool undefined_only = false;  // -u
  bool external_only = false;   // -g
  bool special_syms = false;
  bool synthetic = false;
  bool dynamic = false;         // -D
  bool filename_per_file = false;    // several files named
  bool filename_per_symbol = false;  // -A, -o
  bool print_size = false;      // -S
  bool print_armap = false;     // -s
  bool line_numbers = false;    // -l
  bool quiet = false;
  bool demangle = false;
  int demangle_flags = 0;
  bool with_symbol_versions = true;
  char radix = 'x';             // printf conversion: o, d or x
  const char* target = nullptr;
  const char* ifunc_chars = nullptr;
};

extern SymlsOptions options;

// One symbol chosen for printing, with the size that size sorting computed.
struct ListedSymbol {
  xof_symbol* symbol;
  uint64_t size;
};

// Reads the symbols of ABFD (dynamic ones with -D, synthetic ones with
// --synthetic); false when it has none (after saying so unless --quiet).
// SYMBOLS keeps the pointers; SYNTHETIC owns the synthetic records.
bool read_symbols(xof* abfd, std::vector<xof_symbol*>& symbols, xof_symbol*& synthetic);

// The symbols the options select, in the order they sort.
std::vector<ListedSymbol> select_symbols(xof* abfd, const std::vector<xof_symbol*>& symbols);

// The object's address width, and the value formats that follow from it;
// before any of the printers below.
void set_print_width(xof* abfd);

// The format's heading lines and symbol lines.
void print_object_filename(const char* filename);
void print_archive_filename(const char* filename);
void print_archive_member(const char* archive, const char* member);
void print_archive_index(xof* archive);
void print_symbols(xof* abfd, xof* archive, const std::vector<ListedSymbol>& symbols);
// Forgets the symbols and relocations kept for -l.
void forget_line_caches();

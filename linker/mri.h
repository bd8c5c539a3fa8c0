// MRI-compatible scripts: the commands collect their settings here, and
// the end of the script turns them into output-section statements.
#pragma once

#include <string>

#include "expr.h"

namespace knit {

void mri_order(const std::string& section);
void mri_public(const std::string& name, Expr* value);
void mri_format(const std::string& name);
void mri_section_address(const std::string& section, Expr* address);
void mri_align(const std::string& section, Expr* align);
void mri_alignmod(const std::string& section, Expr* align);
void mri_only_load(const std::string& section);
void mri_load(const std::string& file);
void mri_output_name(const std::string& name);
void mri_alias(const std::string& new_name, const std::string& old_name);
void mri_base(Expr* base);
void mri_truncate(unsigned length);
void mri_extern(const std::string& name);
void mri_start(const std::string& name);
void mri_list();
// Builds the output sections from what the script said.
void mri_finish();
void mri_reset();

}  // namespace knit

// The generic option table of knit: one entry per option, in the order of
// --help.  An entry without help text continues the help line of the entry
// before it (aliases share one line).
#pragma once

#include <span>

namespace knit {

enum class ArgKind : unsigned char { None, Required, Optional };

// How many dashes an entry's long name takes.
enum class DashKind : unsigned char {
  One,         // accepted after one dash; help shows one
  Two,         // accepted after one or two; help shows two
  ExactlyTwo,  // accepted only after two
  NoHelp,      // accepted, never listed
};

// Option codes: a short letter, or a number from 150 up.
enum OptionCode : int {
  kOptFileName = 1,  // a word that is not an option
  kOptNumbered = 150,
  kOptDependencyFile = kOptNumbered,
  kOptForceGroupAllocation,
  kOptNoExportDynamic,
  kOptNonContiguousRegions,
  kOptNonContiguousRegionsWarnings,
  kOptEB,
  kOptEL,
  kOptNoDynamicLinker,
  kOptSysroot,
  kOptNoOmagic,
  kOptOutImplib,
  kOptPlugin,
  kOptPluginOpt,
  kOptIgnore,  // -flto and friends: accepted, no effect
  kOptMapWholeFiles,
  kOptNoMapWholeFiles,
  kOptStripDiscarded,
  kOptNoStripDiscarded,
  kOptDefaultScript,
  kOptRequireDefined,
  kOptUnique,
  kOptUr,
  kOptDiscardNone,
  kOptAcceptUnknownInputArch,
  kOptNoAcceptUnknownInputArch,
  kOptAddNeeded,
  kOptNoAddNeeded,
  kOptAsNeeded,
  kOptNoAsNeeded,
  kOptAssert,
  kOptCallShared,
  kOptNonShared,
  kOptNoSymbolic,
  kOptSymbolic,
  kOptSymbolicFunctions,
  kOptCheckSections,
  kOptNoCheckSections,
  kOptCref,
  kOptDefsym,
  kOptDemangle,
  kOptDisableMultipleAbsDefs,
  kOptEmbeddedRelocs,
  kOptFatalWarnings,
  kOptNoFatalWarnings,
  kOptFini,
  kOptForceExeSuffix,
  kOptGcSections,
  kOptNoGcSections,
  kOptPrintGcSections,
  kOptNoPrintGcSections,
  kOptGcKeepExported,
  kOptHashSize,
  kOptHelp,
  kOptInit,
  kOptMap,
  kOptNoDefineCommon,
  kOptNoDemangle,
  kOptNoKeepMemory,
  kOptNoUndefined,
  kOptAllowShlibUndefined,
  kOptNoAllowShlibUndefined,
  kOptAllowMultipleDefinition,
  kOptErrorHandlingScript,
  kOptNoUndefinedVersion,
  kOptDefaultSymver,
  kOptDefaultImportedSymver,
  kOptNoWarnMismatch,
  kOptNoWarnSearchMismatch,
  kOptNoWholeArchive,
  kOptNoinhibitExec,
  kOptNostdlib,
  kOptOformat,
  kOptPrintOutputFormat,
  kOptPrintSysroot,
  kOptReduceMemoryOverheads,
  kOptRelax,
  kOptNoRelax,
  kOptRetainSymbolsFile,
  kOptRpath,
  kOptRpathLink,
  kOptShared,
  kOptPie,
  kOptNoPie,
  kOptSortCommon,
  kOptSortSection,
  kOptSpareDynamicTags,
  kOptSplitByFile,
  kOptSplitByReloc,
  kOptStats,
  kOptTargetHelp,
  kOptTaskLink,
  kOptTraditionalFormat,
  kOptSectionStart,
  kOptTbss,
  kOptTdata,
  kOptTtext,
  kOptTtextSegment,
  kOptTrodataSegment,
  kOptTldataSegment,
  kOptUnresolvedSymbols,
  kOptVerbose,
  kOptVersionScript,
  kOptVersionExportsSection,
  kOptDynamicListData,
  kOptDynamicListCppNew,
  kOptDynamicListCppTypeinfo,
  kOptDynamicList,
  kOptExportDynamicSymbol,
  kOptExportDynamicSymbolList,
  kOptWarnCommon,
  kOptWarnConstructors,
  kOptWarnMultipleGp,
  kOptWarnOnce,
  kOptWarnSectionAlign,
  kOptWarnTextrel,
  kOptWarnAlternateEm,
  kOptWarnUnresolvedSymbols,
  kOptErrorUnresolvedSymbols,
  kOptWholeArchive,
  kOptWrap,
  kOptIgnoreUnresolvedSymbol,
  kOptPushState,
  kOptPopState,
  kOptPrintMemoryUsage,
  kOptOrphanHandling,
  kOptPrintMapDiscarded,
  kOptNoPrintMapDiscarded,
  kOptCtfVariables,
  kOptNoCtfVariables,
  kOptCtfShareTypes,
  kOptFirstEmulationCode,  // the emulations' own long options start here
};

struct OptionEntry {
  const char* long_name;  // may be null; "name=<...>" is matched by "name"
  ArgKind arg;
  int code;
  char short_letter;     // 0 when none
  const char* arg_name;  // for --help; may be null
  const char* help;      // null for an alias
  DashKind dash;
};

std::span<const OptionEntry> option_table();

}  // namespace knit

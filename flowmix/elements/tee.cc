// tee: sends everything to each of its requested source pads.
#include "../internal.h"

namespace {

struct Tee {
  FmxElement element;
};

FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  // Starts at NOT_LINKED, which is also the result with no source pads. Any OK branch makes the
  // whole push OK. Without one, the last error other than NOT_LINKED wins. For example,
  // NOT_LINKED, FLUSHING, ERROR gives ERROR, while ERROR then OK gives OK.
  FmxFlowReturn result = FMX_FLOW_NOT_LINKED;
  for (GList *l = fmx_element_get_pads(element); l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    if (fmx_pad_get_direction(pad) != FMX_PAD_SRC) continue;
    // Each branch gets its own reference, and the caller's reference is dropped after the loop.
    FmxFlowReturn ret = fmx_pad_push(pad, fmx_buffer_ref(buf));
    if (ret == FMX_FLOW_OK)
      result = FMX_FLOW_OK;
    else if (ret != FMX_FLOW_NOT_LINKED && result != FMX_FLOW_OK)
      result = ret;
  }
  fmx_buffer_unref(buf);
  return result;
}

// Formats every branch accepts.
FmxCaps *query_caps(FmxElement *element, FmxPad *) {
  FmxCaps *common = NULL;
  for (GList *l = fmx_element_get_pads(element); l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    if (fmx_pad_get_direction(pad) != FMX_PAD_SRC) continue;
    FmxCaps *branch = fmx_pad_peer_query_caps(pad);
    if (!branch) continue;
    if (!common) {
      common = branch;
      continue;
    }
    // The intersection is new caps, so both inputs are released. Branches that answer NULL are
    // left out, and if none answers, NULL is returned.
    FmxCaps *both = fmx_caps_intersect(common, branch);
    fmx_caps_unref(common);
    fmx_caps_unref(branch);
    common = both;
  }
  return common;
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, NULL}, {"src%d", FMX_PAD_SRC, TRUE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_tee_desc = {
    .factory = "tee",
    .type_name = "FmxTee",
    .instance_size = sizeof(Tee),
    .role = FmxElementRole::filter,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .chain = chain,
    .query_caps = query_caps,
};

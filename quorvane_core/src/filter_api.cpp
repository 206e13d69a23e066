/*
 * Opens libavfilter at run time and hands out its functions as a table of typed pointers. The
 * first call to filter_api runs load, which opens the library and has bind fill one slot after
 * another until a symbol is missing. The outcome, good or bad, is kept in one static that later
 * calls share, so a library that could not be loaded is not tried again.
 */
#include "filter_api.h"

#include <mutex>
#include <string>

#include "sys.h"

namespace qvcore {

namespace {

// Two levels are needed because # does not expand its argument: with a major version of 10 the
// outer macro gives "10", while the inner one alone would give the version macro's name.
#define QV_STRINGIFY_INNER(x) #x
#define QV_STRINGIFY(x) QV_STRINGIFY_INNER(x)
// The library of the major version the headers describe.
constexpr const char* kSoname = "libavfilter.so." QV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

struct Loaded {
  FilterApi api{};
  bool ok = false;
  std::string why;
};

// The cast cannot be checked, so the slot's type must be that of the named function.
template <typename Fn>
bool bind(void* library, const char* name, Fn& slot, std::string& why) {
  void* symbol = sys::library_symbol(library, name);
  if (symbol == nullptr) {
    why = std::string("libavfilter has no ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

Loaded load() {
  Loaded out;
  void* library = sys::open_library(kSoname);
  if (library == nullptr) {
    out.why = std::string("cannot load ") + kSoname + ": " + sys::library_error();
    return out;
  }
  FilterApi& a = out.api;
  out.ok = bind(library, "avfilter_graph_alloc", a.graph_alloc, out.why) &&
           bind(library, "avfilter_graph_free", a.graph_free, out.why) &&
           bind(library, "avfilter_get_by_name", a.get_by_name, out.why) &&
           bind(library, "avfilter_graph_create_filter", a.graph_create_filter, out.why) &&
           bind(library, "avfilter_inout_alloc", a.inout_alloc, out.why) &&
           bind(library, "avfilter_inout_free", a.inout_free, out.why) &&
           bind(library, "avfilter_graph_parse_ptr", a.graph_parse_ptr, out.why) &&
           bind(library, "avfilter_graph_config", a.graph_config, out.why) &&
           bind(library, "av_buffersrc_add_frame_flags", a.buffersrc_add_frame_flags, out.why) &&
           bind(library, "av_buffersink_get_frame", a.buffersink_get_frame, out.why);
  return out;  // the library stays loaded for the life of the process
}

}  // namespace

const FilterApi* filter_api(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.ok && why != nullptr) *why = loaded.why;
  return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace qvcore

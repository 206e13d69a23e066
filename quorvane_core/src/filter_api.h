// libavfilter, opened when the first proxy needs its filter graph: it brings
// dozens of libraries that take longer to load and relocate than the rest of
// the core together, and nothing else in the core filters. Every process that
// loads the core (the application at start-up, a clip export run on its own)
// is spared that until a proxy is made.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace qvcore {

struct FilterApi {
  decltype(&avfilter_graph_alloc) graph_alloc;
  decltype(&avfilter_graph_free) graph_free;
  decltype(&avfilter_get_by_name) get_by_name;
  decltype(&avfilter_graph_create_filter) graph_create_filter;
  decltype(&avfilter_inout_alloc) inout_alloc;
  decltype(&avfilter_inout_free) inout_free;
  decltype(&avfilter_graph_parse_ptr) graph_parse_ptr;
  decltype(&avfilter_graph_config) graph_config;
  decltype(&av_buffersrc_add_frame_flags) buffersrc_add_frame_flags;
  decltype(&av_buffersink_get_frame) buffersink_get_frame;
};

// The functions, loaded once (thread-safe); null when the library or one of
// them cannot be loaded, with the reason in `why` when given.
const FilterApi* filter_api(std::string* why = nullptr);

}  // namespace qvcore

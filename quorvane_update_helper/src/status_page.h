// The status page: one self-contained HTML document compiled into the helper.
#pragma once

#include <string_view>

namespace qv::update {

[[nodiscard]] std::string_view status_page_html();

}  // namespace qv::update

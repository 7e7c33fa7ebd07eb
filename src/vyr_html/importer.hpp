// HTML import: any HTML text into a Document. Three modes, recorded in the
// metadata: "vyr-roundtrip" when the text carries the toolkit's own class
// markup (the own classes are then read back), "readability" when chrome
// removal is asked for (the main content is looked for, and navigation,
// headers, footers and asides around it are dropped), "generic" otherwise.
#pragma once

#include <string_view>

#include "vyr_core/model.hpp"

namespace vyr_html {

namespace importer {

// Never fails: every text parses into a page. Throws only std::bad_alloc.
vyr_core::Document import_html(std::string_view source, bool strip_chrome);

}  // namespace importer

using importer::import_html;

}  // namespace vyr_html

// The document summary: the read-only inspection model of one document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/inspect/model.h"

namespace dovel_render::inspect {

// A fresh summary has every optional field absent, every list empty and every
// flag false.
struct DocInfo {
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> subject;
    std::optional<std::string> keywords;
    std::optional<std::string> creator;
    std::optional<std::string> producer;
    std::vector<std::pair<std::string, std::string>> custom_properties;
    std::string version;
    std::uint64_t file_size = 0;
    bool encrypted = false;
    bool tagged = false;
    bool has_javascript = false;
    std::optional<bool> xfa_dynamic;  // absent: no XFA; false: static; true: dynamic
    std::vector<model::PageInfo> pages;
    std::vector<model::OutlineItem> outline;
    bool outline_more = false;
    std::vector<model::Annotation> annotations;
    std::vector<model::Field> fields;
    std::vector<model::Link> links;
    // Set where the links were counted and not listed (`links` then empty),
    // for a report that shows only how many there are.
    std::optional<std::size_t> links_counted;
    std::optional<std::string> base_uri;
    std::vector<model::Layer> layers;
    std::vector<std::vector<model::ObjectId>> radio_groups;
    std::vector<model::LayerRow> layer_order;
    std::vector<model::FontInfo> fonts;
    std::vector<model::Attachment> attachments;
    std::optional<model::Portfolio> portfolio;
    std::vector<model::PageTransition> transitions;
    std::optional<std::pair<std::size_t, model::DestView>> open_destination;
    std::vector<std::string> notes;
    // Read in one pass of the lazy reader without a failed object, a repair
    // or the whole-file reader: parts of the summary can be read again alone.
    bool lazily_read = false;
    // The page count of the opening the summary was read through, where its
    // page tree is plain: any walk of that opening's tree counts as many.
    std::optional<std::uint64_t> tree_pages;

    std::size_t page_count() const { return pages.size(); }
    std::size_t link_count() const { return links_counted ? *links_counted : links.size(); }
};

}  // namespace dovel_render::inspect

// The entity context of a PRC section: its bit reader, the schema of its
// file structure, the file structure's version and the state one entity
// hands to the next (the current name, graphics and unique identifier).
// Every entity reader of the product tree and of the globals is an
// operation of the context. Each consumes exactly its entity's bits, the
// fields a schema program adds included, and returns what it keeps or the
// first PrcError, after which the section is not read further.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "prc/bits.h"
#include "prc/container.h"
#include "prc/error.h"
#include "prc/geometry.h"
#include "prc/schema.h"
#include "prc/tree.h"
#include "prc/triangulate.h"

namespace dovel_prc::entity {

template <class T>
using Res = std::expected<T, PrcError>;

using geometry::Matrix;
using tree::Item;
using tree::ItemScope;
using tree::overrides::Override;
using tree::overrides::ReferenceData;
using tree::style::Graphics;

// A colour of the globals (alpha always 1 there).
struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Rgba&) const = default;
};

// A graphics style: a colour index or, with the material flag, a material
// index, as stored; and its transparency when it has one.
struct Style {
    std::uint32_t index = 0;
    std::optional<std::uint8_t> transparency;
    bool material = false;
    bool operator==(const Style&) const = default;
};

// A plain material (kind 0: its diffuse colour index and alpha) or a
// texture application (kind 1: the index of the material it applies to;
// its alpha is not set).
struct Material {
    std::uint8_t kind = 0;
    std::uint32_t index = 0;
    double alpha = 0;
    bool operator==(const Material&) const = default;
};

// The globals entity of a file structure, as far as drawing needs it.
struct Globals {
    std::vector<Rgba> colours;
    std::vector<Material> materials;
    std::vector<Style> styles;
    std::vector<Matrix> coordinate_systems;
    bool operator==(const Globals&) const = default;
};

class Ctx {
public:
    // Sets and annotation sets nest at most this deep.
    static constexpr unsigned kMaxDepth = 64;

    Ctx(BitReader reader, std::shared_ptr<const Schema> schema, std::uint32_t version)
        : reader_(reader), schema_(std::move(schema)), version_(version) {}

    BitReader& reader() { return reader_; }
    const BitReader& reader() const { return reader_; }
    std::uint32_t version() const { return version_; }
    const std::optional<std::string>& current_name() const { return name_; }
    const Graphics& current_graphics() const { return graphics_; }
    std::uint32_t current_unique_id() const { return unique_id_; }

    // Basic readers.
    Res<void> expect_type(std::uint32_t type);
    Res<std::optional<std::string>> content_prc_base();
    Res<std::uint64_t> count(std::uint64_t min_bits, const char* label);
    Res<std::vector<std::uint32_t>> uints(const char* label);
    Res<std::vector<double>> doubles(const char* label);
    Res<void> user_data();
    Res<void> added_fields(std::uint32_t type);

    // The globals entity and what it steps over.
    Res<Globals> globals();
    Res<void> picture();
    Res<void> texture_definition();
    Res<void> texture_transformation();
    Res<void> line_pattern();

    // References, transformations and graphics.
    Res<Matrix> transformation_3d();
    Res<Matrix> transformation();
    Res<std::array<double, 3>> vector3();
    Res<std::optional<UniqueId>> file_identifier();
    Res<void> content_prc_ref_base();
    Res<std::pair<bool, Graphics>> base_with_graphics();
    Res<std::optional<ReferenceData>> reference_data();
    Res<void> reference_on_prc_base();
    Res<void> references(const char* label);
    Res<Override> entity_reference();

    // Representation items: the drawable ones under `scope` appended to `out`.
    Res<void> representation_item(const ItemScope& scope, std::vector<Item>& out, unsigned depth);
    // The fields of a non-set item: whether it is drawable, and its B-rep
    // identifiers when it has them.
    Res<std::pair<bool, std::optional<std::pair<std::uint32_t, std::uint32_t>>>> leaf_item_fields(std::uint32_t type);

    // Markups, views, filters and scenes: read exactly, nothing kept.
    Res<void> markup_data();
    Res<void> annotation_entity(unsigned depth);
    Res<void> views();
    Res<void> filter();
    Res<void> scene_display_parameters();
    Res<void> camera();
    Res<void> plane();

    // Pieces of tessellations: a face (after its type code), vertex
    // colours, the normals and texture parameters of a highly compressed
    // tessellation.
    Res<tess::triangulate::Face> face();
    Res<void> vertex_colors(std::uint64_t colours, bool segment_flag);
    Res<void> compressed_normals(std::uint64_t first, std::uint64_t second);
    Res<void> compressed_texture_parameter();

private:
    Res<Style> style();
    Res<Material> material();
    Res<void> dropped_title();

    BitReader reader_;
    std::shared_ptr<const Schema> schema_;
    std::uint32_t version_ = 0;
    std::optional<std::string> name_;
    Graphics graphics_;
    std::uint32_t unique_id_ = 0;
};

}  // namespace dovel_prc::entity

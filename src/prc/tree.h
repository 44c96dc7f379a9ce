// What the product tree's readers keep of its entities: the graphics record
// most entities carry, the overrides of entity references, and the drawable
// representation items of part definitions with the chains they inherit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "prc/container.h"
#include "prc/geometry.h"

namespace dovel_prc::tree {

namespace style {

// One graphics record: the style (1-based into a file structure's styles, 0
// for none) and the behaviour bits (first byte read in the low 8 bits). The
// readers store paint table 0; the tree walk sets the file structure whose
// styles the index refers to.
struct Graphics {
    static constexpr std::uint16_t kShow = 0x0001;
    static constexpr std::uint16_t kSonInheritsColour = 0x0008;
    static constexpr std::uint16_t kFatherColourInherited = 0x0010;
    static constexpr std::uint16_t kRemoved = 0x2000;

    std::uint64_t paint_table = 0;
    std::uint32_t style = 0;
    std::uint16_t behaviour = 0;

    bool operator==(const Graphics&) const = default;
};

// A style's paint: its colour with alpha, and whether a material's alpha of
// 0 was read as 1.
struct Paint {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool alpha_replaced = false;
    bool operator==(const Paint&) const = default;
};
// Paints by 1-based style index (entry 0 always absent), one table per
// file structure.
using PaintTable = std::vector<std::optional<Paint>>;
using PaintTables = std::vector<PaintTable>;

}  // namespace style

namespace overrides {

// A reference to another entity of the same or another file structure
// (absent: the same one).
struct PrcBaseReference {
    std::uint32_t entity_type = 0;
    std::optional<UniqueId> file_structure;
    std::uint32_t unique_id = 0;
    bool operator==(const PrcBaseReference&) const = default;
};

// A reference to faces, edges or other topology of a B-rep body.
struct TopologyReference {
    std::uint32_t entity_type = 0;
    std::optional<UniqueId> file_structure;
    std::uint32_t brep_data = 0;
    std::uint32_t body = 0;
    std::vector<std::uint32_t> indices;
    bool operator==(const TopologyReference&) const = default;
};

using ReferenceData = std::variant<PrcBaseReference, TopologyReference>;

// What an entity reference says about the entity it names.
struct Override {
    std::optional<ReferenceData> reference;
    style::Graphics graphics;
    std::uint32_t coordinate_system = 0;  // 1-based; 0 for none
    bool hidden = false;
    bool operator==(const Override&) const = default;
};

}  // namespace overrides

// A list that grows at its end and shares what it had before with every
// list made from it, so that the items of deeply nested sets hold their
// inherited chains once.
template <class T>
class Chain {
public:
    Chain() = default;

    // This chain with `value` appended (this one unchanged).
    Chain pushed(T value) const {
        Chain out;
        out.last_ = std::make_shared<const Node>(Node{std::move(value), last_, size() + 1});
        return out;
    }
    std::size_t size() const { return last_ ? last_->size : 0; }
    bool empty() const { return !last_; }
    const T& back() const { return last_->value; }
    // The entries, the first appended first.
    std::vector<T> items() const {
        std::vector<T> out(size());
        std::size_t at = out.size();
        for (const Node* n = last_.get(); n; n = n->up.get()) out[--at] = n->value;
        return out;
    }
    // Whether the two chains share their storage (not only their entries).
    bool shares(const Chain& other) const { return last_ == other.last_; }

    bool operator==(const Chain& other) const { return last_ == other.last_ || items() == other.items(); }

private:
    struct Node {
        T value;
        std::shared_ptr<const Node> up;
        std::size_t size = 0;
    };
    std::shared_ptr<const Node> last_;
};

// The state a representation item inherits from its part definition and the
// sets around it: coordinate-system indices (never 0), graphics (the part's
// first) and unique identifiers (the outermost set's first).
struct ItemScope {
    Chain<std::uint32_t> coordinate_systems;
    Chain<style::Graphics> graphics;
    Chain<std::uint32_t> identifiers;
};

// One drawable representation item, flattened out of its sets.
struct Item {
    Chain<std::uint32_t> coordinate_systems;
    Chain<style::Graphics> graphics;
    Chain<std::uint32_t> identifiers;
    // (B-rep data identifier, body identifier) of a B-rep model that has them.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> brep;
    std::uint32_t tessellation = 0;  // 1-based, never 0
    bool operator==(const Item&) const = default;
};

// One product occurrence of a tree section, as the walk needs it.
struct Product {
    style::Graphics graphics;
    bool hidden = false;
    std::optional<std::string> name;
    bool removed = false;  // bit 0 of its product behaviour
    std::uint32_t part = 0;  // 1-based; 0 for none
    std::uint32_t prototype = 0;
    std::optional<UniqueId> prototype_file;
    std::uint32_t external = 0;
    std::optional<UniqueId> external_file;
    std::vector<std::uint32_t> sons;  // 0-based
    std::optional<geometry::Matrix> location;
    std::vector<overrides::Override> references;  // those with reference data
};

// The tree section of one file structure.
struct Tree {
    std::vector<std::vector<Item>> parts;
    std::vector<Product> products;
};

// A style an entity reference forces on an item or a face.
struct ForcedStyle {
    std::uint64_t paint_table = 0;
    std::uint32_t style = 0;
    std::uint16_t behaviour = 0;
    bool operator==(const ForcedStyle&) const = default;
};
struct FaceStyle {
    std::uint32_t face = 0;
    ForcedStyle style;
    bool operator==(const FaceStyle&) const = default;
};

// One drawn instance of a representation item.
struct Placement {
    std::optional<std::array<double, 4>> colour;  // red, green, blue, alpha
    std::optional<ForcedStyle> forced_style;
    // The occurrences' graphics from the root down, then the item's (its
    // part's, its sets', its own), each with the paint table it refers to.
    Chain<style::Graphics> graphics;
    std::vector<FaceStyle> face_styles;  // by face index, each once
    std::shared_ptr<const style::PaintTables> paint_tables;
    std::uint64_t file_structure = 0;
    std::uint32_t tessellation = 0;  // 0-based
    geometry::Matrix matrix;
};

}  // namespace dovel_prc::tree

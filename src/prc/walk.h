// The walk of a PRC product tree: from each root occurrence of the model
// file down through sons, prototypes and external occurrences, placing the
// items of each visible part definition with their world matrix, overrides
// and resolved colour. Bounded by depth, visits, prototype links,
// placements and face overrides.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "prc/container.h"
#include "prc/error.h"
#include "prc/geometry.h"
#include "prc/tree.h"

namespace dovel_prc::tree::walk {

inline constexpr std::uint32_t kMaxDepth = 64;
inline constexpr std::uint64_t kMaxVisits = 1'048'576;
inline constexpr std::size_t kMaxPrototypeChain = 65;
inline constexpr std::size_t kMaxPlacements = 1'048'576;
inline constexpr std::uint64_t kMaxFaceStyles = 16'777'216;

struct WalkState {
    std::uint32_t depth = 0;
    bool visible = true;
};

class Walk {
public:
    struct Structure {
        Tree tree;
        UniqueId id;
        std::vector<geometry::Matrix> coordinate_systems;
    };

    Walk(std::vector<Structure> structures, std::shared_ptr<const style::PaintTables> paints)
        : structures_(std::move(structures)), paints_(std::move(paints)) {}

    std::expected<void, PrcError> occurrence(std::uint64_t fs, std::uint64_t index, const geometry::Matrix& parent,
                                             const Chain<style::Graphics>& chain, WalkState state);
    // `matrix` times the file structure's coordinate systems named by the
    // 1-based `indices`, in order.
    std::expected<geometry::Matrix, PrcError> located(std::uint64_t fs, const geometry::Matrix& matrix,
                                                      const std::vector<std::uint32_t>& indices) const;
    // The first file structure with that id.
    std::optional<std::uint64_t> find(const UniqueId& id) const;

    std::vector<Placement> take() { return std::move(placements_); }

private:
    struct Collected {
        overrides::Override reference;
        std::uint64_t home = 0, target = 0;
    };
    std::expected<void, PrcError> place(std::uint64_t fs, const Item& item, const geometry::Matrix& m,
                                        const Chain<style::Graphics>& chain);

    std::vector<Structure> structures_;
    std::shared_ptr<const style::PaintTables> paints_;
    std::uint64_t visits_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> path_;
    std::vector<Collected> collected_;
    std::uint64_t face_styles_ = 0;
    std::vector<Placement> placements_;
};

}  // namespace dovel_prc::tree::walk

namespace dovel_prc::entity {
struct Globals;
}

namespace dovel_prc::tree::style {
// The paints of a file structure's styles, by 1-based style index.
PaintTable paint_table(const entity::Globals& globals);
}  // namespace dovel_prc::tree::style

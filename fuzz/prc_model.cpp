// PRC models: tessellations and the product tree. The first byte's low two
// bits pick the shape of the input and the next two its version: a whole
// container (parsed under a 64 MiB ceiling, then every file structure's
// tessellations and the tree walk), a globals and a tessellation section
// of one file structure, or a globals section, a tree section and a model
// file (sections cut by 2-byte little-endian lengths). Every refusal has a
// message; every mesh's indices point into its own points, normals and
// texture coordinates; face ranges cover the triangles in order;
// placements name a file structure that exists.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "common.h"
#include "prc/container.h"
#include "prc/tess.h"
#include "prc/tree.h"
#include "testing/prc.h"

namespace {

constexpr std::uint64_t kLimit = 64ull << 20;

// The next section: a 2-byte length, then that many bytes (or what is left).
std::vector<std::uint8_t> cut(std::span<const std::uint8_t>& rest) {
    std::size_t n = rest.size();
    if (rest.size() >= 2) {
        n = std::size_t{rest[0]} | std::size_t{rest[1]} << 8;
        rest = rest.subspan(2);
        if (n > rest.size()) n = rest.size();
    }
    std::vector<std::uint8_t> out(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    rest = rest.subspan(n);
    return out;
}

void check_triples(const std::vector<dovel_prc::tess::Triangle>& triples, std::size_t bound, const char* what) {
    for (const auto& t : triples)
        for (auto i : t) dovel_fuzz::check(i < bound, what);
}

void check_mesh(const dovel_prc::tess::TriangleMesh& m) {
    const std::size_t n = m.triangles.size();
    check_triples(m.triangles, m.points.size(), "triangle corners are points of the mesh");
    dovel_fuzz::check(m.normal_triangles.empty() || m.normal_triangles.size() == n,
                      "one normal triple per triangle or none");
    check_triples(m.normal_triangles, m.normals.size(), "normal corners are normals of the mesh");
    dovel_fuzz::check(m.styles.empty() || m.styles.size() == n, "one style per triangle or none");
    for (const auto& set : m.uv_triangles) {
        dovel_fuzz::check(set.size() == n, "one texture triple per triangle in each set");
        for (const auto& t : set)
            if (t)
                for (auto i : *t) dovel_fuzz::check(i < m.uvs.size(), "texture corners are texture coordinates");
    }
    std::size_t at = 0;
    for (const auto& [begin, end] : m.face_ranges) {
        dovel_fuzz::check(begin == at && begin <= end && end <= n, "face ranges cover the triangles in order");
        at = end;
    }
    dovel_fuzz::check(m.face_ranges.empty() || at == n, "face ranges end with the triangles");
}

template <class T>
const T* checked(const std::expected<T, dovel_prc::PrcError>& r) {
    if (!r) {
        dovel_fuzz::check(!r.error().message().empty(), "a refusal has a message");
        return nullptr;
    }
    return &*r;
}

void tessellations(const dovel_prc::FileStructure& fs) {
    const auto read = fs.tessellations_within(&dovel_testing::prc::complete_double_table());
    const auto* all = checked(read);
    if (!all) return;
    for (const auto& t : *all)
        if (const auto* m = std::get_if<dovel_prc::tess::TriangleMesh>(&t)) check_mesh(*m);
}

void walk(const dovel_prc::PrcFile& f) {
    const auto walked = f.walk_within(&dovel_testing::prc::complete_double_table());
    const auto* placed = checked(walked);
    if (!placed) return;
    for (const auto& p : *placed)
        dovel_fuzz::check(p.file_structure < f.file_structures.size(), "a placement names an existing structure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t shape = in.byte();
    auto rest = in.rest();
    static constexpr std::uint32_t kVersions[] = {7030, 7047, 8137, 8138};
    const std::uint32_t version = kVersions[(shape >> 2) & 3];
    switch (shape & 3) {
    case 0:
    case 3: {
        const auto file = dovel_prc::PrcFile::parse_with_limit(rest, kLimit);
        if (const auto* f = checked(file)) {
            for (const auto& fs : f->file_structures) tessellations(fs);
            walk(*f);
        }
        break;
    }
    case 1: {
        dovel_prc::FileStructure fs;
        fs.authoring_version = version;
        fs.globals = cut(rest);
        fs.tessellation = cut(rest);
        tessellations(fs);
        break;
    }
    case 2: {
        dovel_prc::PrcFile f;
        f.authoring_version = version;
        dovel_prc::FileStructure fs;
        fs.id = {1, 1, 1, 1};
        fs.authoring_version = version;
        fs.globals = cut(rest);
        fs.tree = cut(rest);
        f.model_file = cut(rest);
        f.file_structures.push_back(std::move(fs));
        walk(f);
        break;
    }
    }
    return 0;
}

// Loading every object of a document, plain and encrypted (AES-128 and
// AES-256), and a full save that encrypts every object: the cost of the
// decryption seam on load and of the transform on save.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "crypt/create.h"

namespace {

using dovel_cos::document::Document;

// Objects with strings and a few kilobytes of stream data each.
std::string plain_file(int objects) {
    std::string s = "%PDF-1.7\n";
    std::vector<std::size_t> at;
    auto add = [&](const std::string& body) {
        // The offset is pushed before the text is appended, so `at[k]` is where object k + 1
        // starts and `at.size()` is already the new object's number: 1 for the catalog.
        at.push_back(s.size());
        s += fmt::format("{} 0 obj\n{}\nendobj\n", at.size(), body);
    };
    add("<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>");
    add("<< /Type /Pages /Kids [] /Count 0 >>");
    std::string refs;
    // Objects 1 to 3 are fixed, then pair i takes 4 + 2i for its dictionary and 5 + 2i for its
    // stream. With 500 pairs the last two are 1002 and 1003. The loop below must add them in this
    // order or the references miss.
    for (int i = 0; i < objects; ++i) refs += fmt::format("{} 0 R ", 4 + 2 * i);
    add("[" + refs + "]");
    const std::string data(4096, 'x');
    for (int i = 0; i < objects; ++i) {
        add(fmt::format("<< /Name (object {}) /Values [(a) (b) (c)] /Data {} 0 R >>", i, 5 + 2 * i));
        at.push_back(s.size());
        s += fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", at.size(), data.size(), data);
    }
    std::size_t xref = s.size();
    // The count includes the free entry 0, so 1003 objects give 1004.
    s += fmt::format("xref\n0 {}\n0000000000 65535 f \n", at.size() + 1);
    // Each entry must be exactly 20 bytes, which is why a space stands before the newline.
    for (auto a : at) s += fmt::format("{:010} 00000 n \n", a);
    s += fmt::format("trailer\n<< /Size {} /Root 1 0 R /ID [<0102030405060708090A0B0C0D0E0F10> "
                     "<0102030405060708090A0B0C0D0E0F10>] >>\nstartxref\n{}\n%%EOF\n",
                     at.size() + 1, xref);
    return s;
}

// A negative method returns the plain bytes; any other is cast to the enum and the file goes
// through an encrypting full save.
dovel_cos::bytes::Buffer file_for(int method) {
    static constexpr int kObjects = 500;
    std::string s = plain_file(kObjects);
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
    if (method < 0) return buf;
    Document d = *Document::open(buf);
    std::array<std::uint8_t, 32> seed{};
    auto req = dovel_crypt::NewEncryption::make(seed, "user", "owner", 0,
                                                static_cast<dovel_crypt::EncryptionMethod>(method), true);
    d.set_encryption(*req);
    auto out = dovel_cos::writer::write_full(d, {});
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*out));
}

// Argument: -1 plain, 2 AES-128, 3 AES-256.
void BM_LoadAllObjects(benchmark::State& state) {
    // Built before the loop, so generating and encrypting the file are not timed.
    auto buf = file_for(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Opened anew in each iteration, so the time includes opening with the password, which
        // must match the one `file_for` sets.
        auto d = Document::open_with_password(buf, "user");
        for (std::uint32_t n : d->object_numbers()) benchmark::DoNotOptimize(d->try_get(n));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf->size()));
}
BENCHMARK(BM_LoadAllObjects)->Arg(-1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_EncryptedFullSave(benchmark::State& state) {
    auto buf = file_for(-1);
    Document d = *Document::open(buf);
    std::array<std::uint8_t, 32> seed{};
    auto req = dovel_crypt::NewEncryption::make(seed, "user", "owner", 0,
                                                static_cast<dovel_crypt::EncryptionMethod>(state.range(0)), true);
    d.set_encryption(*req);
    for (auto _ : state) benchmark::DoNotOptimize(dovel_cos::writer::write_full(d, {}));
    // Counts the plain input, not the encrypted output, so both methods are measured against the
    // same size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf->size()));
}
// No -1 here: the argument is cast directly, without the plain branch of `file_for`.
BENCHMARK(BM_EncryptedFullSave)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

// Serving the embedded front end, over a table that the build's generator made
// from tests/shell/fixtures/assets.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_serving.h"
#include "shell/support/asset_files.h"
#include "shell/utf8.h"

namespace tarnel::test {
// Each call gives a fresh table over the fixture's files; AlteredTable copies its entries, hash
// key, displacements and hash lists to build a table in which one entry differs.
EmbeddedAssets fixture_assets();
}

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// Keys map to files under this root by dropping their leading "/", as fixture_file does;
// HoldsEveryFixtureFileUnderItsKey goes the other way by putting "/" before each relative path.
// TARNEL_SOURCE_DIR must be defined when this is compiled.
const fs::path kFixture = fs::path(TARNEL_SOURCE_DIR) / "tests/shell/fixtures/assets";

using testing_support::read_file;
using testing_support::text;
// Copies each char of s as one byte, so content_type_for sees the test text exactly, including the
// embedded NULs of strings built with the s suffix.
std::vector<std::uint8_t> bytes(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// The fixture's file stored under `key`, read from disk.
std::string fixture_file(std::string_view key) { return read_file(kFixture / std::string(key.substr(1))); }

// One row of kLookups: the address given to serve_embedded_request, the key resolution must pick
// for it, and the Content-Type the answer must carry.
struct LookupCase {
  const char* address;
  const char* key;  // the key whose file is answered
  const char* content_type;
};

// Every row is answered with status 200, the page origin in
// Access-Control-Allow-Origin and the file stored under `key`.
const LookupCase kLookups[] = {
    {"tarnel://localhost/", "/index.html", "text/html"},
    {"tarnel://localhost", "/index.html", "text/html"},
    {"tarnel://localhost/pos", "/pos/index.html", "text/html"},
    {"tarnel://localhost/pos/", "/pos/index.html", "text/html"},
    {"tarnel://localhost/accounting/ledger/", "/accounting/ledger/index.html", "text/html"},
    // ".html" is tried before "/index.html"; the trailing "/" goes first.
    {"tarnel://localhost/404", "/404.html", "text/html"},
    {"tarnel://localhost/404/", "/404.html", "text/html"},
    {"tarnel://localhost/404/index.html", "/404/index.html", "text/html"},
    // Query and fragment take no part.
    {"tarnel://localhost/brand-fonts/brand-fonts.css?v=1", "/brand-fonts/brand-fonts.css", "text/css"},
    {"tarnel://localhost/brand-fonts/brand-fonts.css#top", "/brand-fonts/brand-fonts.css", "text/css"},
    {"tarnel://localhost/pos/index.txt#a?b", "/pos/index.txt", "text/plain"},
    {"tarnel://localhost/accounting/ledger/index.txt?x=1", "/accounting/ledger/index.txt", "text/plain"},
    {"tarnel://localhost/accounting/ledger/index.txt?_rsc=1x2/y", "/accounting/ledger/index.txt", "text/plain"},
    // Nothing matches: the start page, sniffed as HTML whatever the extension.
    {"tarnel://localhost/_next/static/chunks/missing.js", "/index.html", "text/html"},
    {"tarnel://localhost/no/such/page/", "/index.html", "text/html"},
    // Keys are case-sensitive.
    {"tarnel://localhost/INDEX.HTML", "/index.html", "text/html"},
    {"tarnel://localhost/POS/index.txt", "/index.html", "text/html"},
    // Percent-decoding.
    {"tarnel://localhost/pos/index%2Etxt", "/pos/index.txt", "text/plain"},
    {"tarnel://localhost/pos%2findex.txt", "/pos/index.txt", "text/plain"},
    {"tarnel://localhost/odd/100%.txt", "/odd/100%.txt", "text/plain"},
    {"tarnel://localhost/odd/100%25.txt", "/odd/100%.txt", "text/plain"},
    {"tarnel://localhost/odd/caf%C3%A9.txt", "/odd/café.txt", "text/plain"},
    // Invalid UTF-8 after decoding becomes U+FFFD.
    {"tarnel://localhost/odd/caf%E9.txt", "/odd/caf\xEF\xBF\xBD.txt", "text/plain"},
    {"tarnel://localhost/odd/caf%C3.txt", "/odd/caf\xEF\xBF\xBD.txt", "text/plain"},
    // Doubled and trailing "/", "." segments.
    {"tarnel://localhost//pos", "/pos/index.html", "text/html"},
    {"tarnel://localhost/accounting//ledger//", "/accounting/ledger/index.html", "text/html"},
    {"tarnel://localhost//", "/index.html", "text/html"},
    {"tarnel://localhost/./pos/./index.txt", "/pos/index.txt", "text/plain"},
    {"tarnel://localhost/./pos/.", "/pos/index.html", "text/html"},
    // ".." is not resolved: such a key matches nothing.
    {"tarnel://localhost/accounting/../pos/index.txt", "/index.html", "text/html"},
    {"tarnel://localhost/../index.txt", "/index.html", "text/html"},
    // "\" separates segments, also percent-encoded.
    {"tarnel://localhost/pos\\index.txt", "/pos/index.txt", "text/plain"},
    {"tarnel://localhost/accounting%5Cledger%5Cindex.txt", "/accounting/ledger/index.txt", "text/plain"},
    // Addresses outside the page origin give the empty path.
    {"http://localhost/pos/index.txt", "/index.html", "text/html"},
    {"tarnel://localhostx/pos/index.txt", "/index.html", "text/html"},
    // Content types of the file kinds.
    {"tarnel://localhost/_next/static/chunks/c.js", "/_next/static/chunks/c.js", "text/javascript"},
    {"tarnel://localhost/brand-fonts/brand.woff2", "/brand-fonts/brand.woff2", "application/font-woff"},
    {"tarnel://localhost/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
    // The logo begins with a comment that sniffs as HTML; ".svg" skips sniffing.
    {"tarnel://localhost/brand/logo.svg", "/brand/logo.svg", "image/svg+xml"},
};

// Each row is checked twice, once through the whole answer and once by resolving the request path
// alone. Two keys holding equal bytes would pass the first check, but only the right key passes
// the second.
TEST(ServeEmbeddedRequest, AnswersEachAddressWithItsFile) {
  const EmbeddedAssets assets = test::fixture_assets();
  for (const LookupCase& row : kLookups) {
    SCOPED_TRACE(row.address);
    EmbeddedResponse response = serve_embedded_request(assets, row.address);
    EXPECT_EQ(response.status, 200);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Headers are compared as an ordered list. A 200 answer puts Access-Control-Allow-Origin
    // before Content-Type, which is the reverse of the 500 answer's order.
    EXPECT_EQ(response.headers,
              (Headers{{"Access-Control-Allow-Origin", "tarnel://localhost"}, {"Content-Type", row.content_type}}));
    // The body is compared with the file read from disk, so decompression is checked against the
    // source and not against another read of the same table.
    EXPECT_EQ(text(response.body), fixture_file(row.key));

    // request_path reduces the address to its path, which is empty outside the page origin.
    // resolve_embedded_file then tries the exact key, the ".html" and "/index.html" forms, and
    // lastly "/index.html".
    auto resolved = resolve_embedded_file(assets, request_path(row.address));
    ASSERT_TRUE(std::holds_alternative<ResolvedFile>(resolved));
    EXPECT_EQ(std::get<ResolvedFile>(resolved).key, row.key);
  }
}

TEST(ServeEmbeddedRequest, ReplacesInvalidUtf8InPagesOnly) {
  const EmbeddedAssets assets = test::fixture_assets();
  // "/broken/" resolves to "/broken/index.html", a page, so its invalid bytes are replaced before
  // it is sent.
  EmbeddedResponse page = serve_embedded_request(assets, "tarnel://localhost/broken/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(text(page.body), "<html><body>bad \xEF\xBF\xBD byte and \xEF\xBF\xBD cut</body></html>\n");
  // The same bytes as a non-page file go out unchanged.
  EXPECT_EQ(text(*assets.get_file("/broken/index.html")), fixture_file("/broken/index.html"));
}

// An empty table makes every candidate fail, the fallback start page included, so the only answer
// left is the plain-text 500.
TEST(ServeEmbeddedRequest, FailsWith500WhenNothingIsFound) {
  // A table without "/index.html": the last candidate fails too.
  const EmbeddedAssets empty;
  EmbeddedResponse response = serve_embedded_request(empty, "tarnel://localhost/pos/?x=1");
  EXPECT_EQ(response.status, 500);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // On failure Content-Type comes first, which is the reverse of a 200 answer's order.
  EXPECT_EQ(response.headers,
            (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "tarnel://localhost"}}));
  // The message names the path without its leading or trailing "/" and without its query:
  // "/pos/?x=1" gives "pos".
  EXPECT_EQ(text(response.body), "asset not found: pos");

  // For the root path the missing name is "index.html", the fallback's key without its "/".
  auto resolved = resolve_embedded_file(empty, "/");
  ASSERT_TRUE(std::holds_alternative<AssetNotFound>(resolved));
  EXPECT_EQ(std::get<AssetNotFound>(resolved).text, "asset not found: index.html");
}

// Both directions are checked: every stored key decodes to its file on disk, and every regular
// file on disk has a stored key.
TEST(EmbeddedAssets, HoldsEveryFixtureFileUnderItsKey) {
  const EmbeddedAssets assets = test::fixture_assets();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(kFixture)) {
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), kFixture).generic_string());
  }
  std::set<std::string> stored;
  for (const AssetEntry& entry : assets.all_files()) {
    SCOPED_TRACE(entry.key);
    stored.insert(std::string(entry.key));
    std::optional<ByteBuffer> plain = assets.get_file(entry.key);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(text(*plain), fixture_file(entry.key));
    // The utf8 flag must say whether the plain file is well-formed UTF-8, judged on the disk
    // bytes.
    EXPECT_EQ(entry.utf8, utf8_well_formed(fixture_file(entry.key)));
  }
  EXPECT_EQ(stored, on_disk);
  // The set comparison cannot catch a key stored twice; matching the count of all_files to the
  // count of files on disk does.
  EXPECT_EQ(assets.all_files().size(), on_disk.size());

  // get_file matches keys exactly. It adds no leading "/", drops no trailing "/", folds no case
  // and appends neither ".html" nor "/index.html"; those steps belong to resolve_embedded_file.
  for (const char* absent : {"", "/", "index.html", "/pos", "/pos/", "/Index.html", "/index.htm", "/index.html/"}) {
    EXPECT_FALSE(assets.get_file(absent).has_value()) << absent;
  }
}

// Script hashes are sorted by their text, and identical files give identical entries that are all
// kept rather than merged.
TEST(EmbeddedAssets, ScriptHashesAreSortedWithDuplicatesKept) {
  const EmbeddedAssets assets = test::fixture_assets();
  // a.js and b.js are the same bytes; c.js differs ("sha256sum | base64").
  const std::vector<std::string> expected = {
      "'sha256-X9ydRyZIFoYA7insZUr3/U8D+t3V7gfmHLqB4+KV2XI='",  // c.js
      "'sha256-f5h6fVcBrvo5LaQGvzYrFgwlWleadaBePBCLnvLXEfs='",  // a.js
      "'sha256-f5h6fVcBrvo5LaQGvzYrFgwlWleadaBePBCLnvLXEfs='",  // b.js
  };
  std::vector<std::string> sources;
  for (const CspHash& hash : assets.script_hashes()) {
    EXPECT_EQ(hash.hash_kind, HashKind::Script);
    // 53 characters is the quoted source form: the 8 characters of "'sha256-", then 44 base64
    // characters of a 32-byte digest, then the closing quote.
    EXPECT_EQ(hash.hash_source.size(), 53u);
    sources.emplace_back(hash.hash_source);
  }
  // The order follows the hash text and not the file names: 'X' sorts before 'f' in ASCII, so c.js
  // comes first.
  EXPECT_EQ(sources, expected);

  // With no entries in the page map, page_hashes for "/index.html" gives the whole script list in
  // the same order.
  EXPECT_EQ(assets.page_hash_map().size(), 0u);
  std::vector<CspHash> page = assets.page_hashes("/index.html");
  ASSERT_EQ(page.size(), expected.size());
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].hash_source, expected[i]);
}

// A copy of the fixture table in which one entry is changed.
class AlteredTable {
 public:
  // stream_ is declared before entries_ and assets_, so it is already filled when the body runs
  // and lives as long as the table built over it.
  AlteredTable(std::string_view key, std::vector<std::uint8_t> stream) : stream_(std::move(stream)) {
    const EmbeddedAssets original = test::fixture_assets();
    entries_.assign(original.all_files().begin(), original.all_files().end());
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AssetEntry& e) { return e.key == key; });
    // Throws on an unknown key, so a mistyped key fails the test instead of silently altering
    // nothing.
    if (it == entries_.end()) throw std::runtime_error("no such key in the fixture");
    it->compressed = stream_;
    it->utf8 = false;  // unknown for the new stream
    // entries_ is not resized after this point, so the pointer stays valid and tests can change
    // the entry through entry() after construction.
    entry_ = &*it;
    // The rebuilt table reuses the original hash key, displacements, script hashes and page map
    // over the same entries in the same order, so only the altered entry differs.
    assets_ = EmbeddedAssets(EmbeddedAssetTable(original.table().hash_key(), original.table().displacements(), entries_),
                             original.script_hashes(), original.page_hash_map());
  }
  const EmbeddedAssets& assets() const { return assets_; }
  AssetEntry& entry() { return *entry_; }

 private:
  std::vector<std::uint8_t> stream_;
  // Points at the altered element of entries_; it is set by the constructor before the constructor
  // returns.
  AssetEntry* entry_ = nullptr;
  // The owned entries that assets_ is built over; they must outlive assets_.
  std::vector<AssetEntry> entries_;
  EmbeddedAssets assets_;
};

// A damaged stream makes get_file give nothing, and resolution treats that entry as absent and
// moves on to the next candidate instead of failing the request.
TEST(EmbeddedAssets, CorruptedStreamGivesNoneAndTheLookupGoesOn) {
  const EmbeddedAssets original = test::fixture_assets();
  const AssetEntry* flat = original.table().find("/404.html");
  ASSERT_NE(flat, nullptr);
  // The damaged streams below are cut from this copy of real brotli data.
  std::vector<std::uint8_t> whole(flat->compressed.begin(), flat->compressed.end());

  const std::pair<const char*, std::vector<std::uint8_t>> kStreams[] = {
      {"empty", {}},
      {"cut in half", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)},
      {"last byte missing", std::vector<std::uint8_t>(whole.begin(), whole.end() - 1)},
      {"not brotli", bytes("<!DOCTYPE html><html></html>")},
  };
  for (const auto& [name, stream] : kStreams) {
    SCOPED_TRACE(name);
    AlteredTable table("/404.html", stream);
    EXPECT_FALSE(table.assets().get_file("/404.html").has_value());
    // "/404" goes on from "/404.html" to "/404/index.html".
    EmbeddedResponse response = serve_embedded_request(table.assets(), "tarnel://localhost/404");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(text(response.body), fixture_file("/404/index.html"));
  }

  // And the fallback page itself: a corrupted start page with nothing else
  // found is the 500 answer.
  AlteredTable no_start("/index.html", {});
  EmbeddedResponse response = serve_embedded_request(no_start.assets(), "tarnel://localhost/missing");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(text(response.body), "asset not found: missing");
}

// The recorded plain_size does not limit decoding. Sizes of 0, 1, one byte short and 100 bytes
// over all give back the exact file.
TEST(EmbeddedAssets, DecodesWholeFileWhateverSizeWasRecorded) {
  const EmbeddedAssets original = test::fixture_assets();
  const AssetEntry* page = original.table().find("/index.html");
  ASSERT_NE(page, nullptr);
  const std::vector<std::uint8_t> stream(page->compressed.begin(), page->compressed.end());
  for (std::size_t recorded : {std::size_t{0}, std::size_t{1}, page->plain_size - 1, page->plain_size + 100}) {
    SCOPED_TRACE(recorded);
    AlteredTable table("/index.html", stream);
    // Changed through entry() after the table has been built.
    table.entry().plain_size = recorded;
    auto bytes = table.assets().get_file("/index.html");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(text(*bytes), fixture_file("/index.html"));
  }
}

// `size` bytes of script-like text, different for each seed, and its brotli
// stream.
std::pair<std::string, std::vector<std::uint8_t>> large_file(std::size_t size, unsigned seed) {
  // Lines of the form "let vN = M;" repeat until size is reached, and then the text is cut to
  // exactly size bytes. The numbers depend on seed, so two seeds give different files.
  std::string plain;
  plain.reserve(size);
  for (unsigned i = 0; plain.size() < size; ++i) plain += "let v" + std::to_string(i * 7919u + seed) + " = " + std::to_string(i ^ seed) + ";\n";
  plain.resize(size);
  // BrotliEncoderMaxCompressedSize bounds the output, so one compress call is enough; length comes
  // back holding the bytes actually written.
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(size));
  std::size_t length = stream.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &length, stream.data())) {
    throw std::runtime_error("brotli encoding failed");
  }
  stream.resize(length);
  return {std::move(plain), std::move(stream)};
}

// Freed answer bodies are reused. After a 200 KiB answer is destroyed, the next 200 KiB answer and
// a 120 KiB answer are both written at its address.
TEST(ServeEmbeddedRequest, LargeAnswersWriteIntoTheMemoryOfEarlierOnes) {
  auto [big, big_stream] = large_file(200 * 1024, 1);
  auto [smaller, smaller_stream] = large_file(120 * 1024, 2);
  AlteredTable big_table("/_next/static/chunks/c.js", big_stream);
  // The altered entry still carries the fixture file's plain_size, so it is set to the new file's
  // size.
  big_table.entry().plain_size = big.size();
  AlteredTable smaller_table("/_next/static/chunks/c.js", smaller_stream);
  smaller_table.entry().plain_size = smaller.size();
  const char* address = "tarnel://localhost/_next/static/chunks/c.js";

  // Only the address is kept. The scope ends first, so the block is let go before the loop asks
  // for new answers.
  const std::uint8_t* memory = nullptr;
  {
    EmbeddedResponse first = serve_embedded_request(big_table.assets(), address);
    ASSERT_EQ(text(first.body), big);
    memory = first.body.data();
  }
  // The next answers, of the same file and of a smaller one, are written into
  // the block the first one let go, and hold their own bytes in full.
  for (const auto& [table, plain] : {std::pair{&big_table, &big}, std::pair{&smaller_table, &smaller}}) {
    EmbeddedResponse again = serve_embedded_request(table->assets(), address);
    EXPECT_EQ(again.body.data(), memory);
    EXPECT_EQ(text(again.body), *plain);
  }
  // Answers alive together each have their own memory.
  EmbeddedResponse one = serve_embedded_request(big_table.assets(), address);
  EmbeddedResponse two = serve_embedded_request(big_table.assets(), address);
  EXPECT_NE(one.body.data(), two.body.data());
  EXPECT_EQ(text(one.body), big);
  EXPECT_EQ(text(two.body), big);
}

// The let-go blocks kept for reuse are bounded in count by kMostKeptBlocks and in bytes by
// kMostKeptBytes. This test passes both bounds and checks that the byte bound still holds.
TEST(ServeEmbeddedRequest, KeepsNoMoreThanItsBoundOfLetGoAnswers) {
  auto [plain, stream] = large_file(200 * 1024, 3);
  AlteredTable table("/_next/static/chunks/c.js", stream);
  table.entry().plain_size = plain.size();
  // This answer is 4096 bytes over the byte bound, so its block alone could never fit among the
  // kept ones.
  auto [huge, huge_stream] = large_file(answer_buffers::kMostKeptBytes + 4096, 4);
  AlteredTable huge_table("/_next/static/chunks/c.js", huge_stream);
  huge_table.entry().plain_size = huge.size();
  {
    // One more than can be kept, and one larger than everything kept.
    std::vector<EmbeddedResponse> alive;
    // i runs from 0 to kMostKeptBlocks inclusive, which gives one more live answer than can be
    // kept.
    for (std::size_t i = 0; i <= answer_buffers::kMostKeptBlocks; ++i) {
      alive.push_back(serve_embedded_request(table.assets(), "tarnel://localhost/_next/static/chunks/c.js"));
    }
    alive.push_back(serve_embedded_request(huge_table.assets(), "tarnel://localhost/_next/static/chunks/c.js"));
    EXPECT_EQ(text(alive.back().body), huge);
  }
  // Leaving the scope destroys every answer together: some blocks are kept, but never more bytes
  // than the bound.
  EXPECT_GT(answer_buffers::kept_bytes(), 0u);
  EXPECT_LE(answer_buffers::kept_bytes(), answer_buffers::kMostKeptBytes);

  // Freed when serving goes quiet; the next answer still gets its bytes.
  answer_buffers::free_kept();
  EXPECT_EQ(answer_buffers::kept_bytes(), 0u);
  EmbeddedResponse after = serve_embedded_request(table.assets(), "tarnel://localhost/_next/static/chunks/c.js");
  EXPECT_EQ(text(after.body), plain);
}

// The path is split on "/" and "\", empty and "." segments are dropped, ".." and other dotted
// names stay as text, and the parts are joined behind a leading "/". The empty path becomes "/".
TEST(AssetKeyForPath, NormalisesSeparatorsAndDotSegments) {
  const std::pair<const char*, const char*> kCases[] = {
      {"", "/"},
      {"/", "/"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"pos/index.html", "/pos/index.html"},
      {"pos//index.html", "/pos/index.html"},
      {"pos/index.html/", "/pos/index.html"},
      {"./pos/./index.html", "/pos/index.html"},
      {"pos/../index.html", "/pos/../index.html"},
      {"pos\\index.html", "/pos/index.html"},
      {"\\\\pos\\\\", "/pos"},
      {"a/.b/c.", "/a/.b/c."},
      {"...", "/..."},
  };
  for (const auto& [path, key] : kCases) EXPECT_EQ(asset_key_for_path(path), key) << path;
}

// The bytes are looked at before the path. An HTML, WOFF2 or PNG signature wins, except that an
// exact ".svg" ending skips sniffing. Otherwise the extension table decides, and anything it lacks
// is text/html.
TEST(ContentTypeFor, SniffsBeforeTheExtension) {
  struct Case {
    std::string bytes;
    const char* path;
    const char* type;
  };
  using namespace std::string_literals;
  const Case kCases[] = {
      // HTML signatures: leading white space skipped, case ignored, then a
      // space or ">" must follow.
      {"<!DOCTYPE html>", "a.txt", "text/html"},
      {" \t\r\n\f<html lang=fa>", "a.js", "text/html"},
      {"<p>text", "a.css", "text/html"},
      {"<a href=x>", "a.txt", "text/html"},
      {"<B>", "a.txt", "text/html"},
      {"<!-- note -->", "a.txt", "text/html"},
      {"<br>", "a.txt", "text/html"},
      {"<abbr>", "a.txt", "text/plain"},
      {"<html", "a.txt", "text/plain"},
      {"<htmlx>", "a.txt", "text/plain"},
      {"<!DOCTYPEhtml>", "a.txt", "text/plain"},
      {"x<html>", "a.txt", "text/plain"},
      {"\v<html>", "a.txt", "text/plain"},
      // WOFF2: the signature and at least 8 bytes.
      {"wOF2\x00\x01\x00\x00"s, "a.txt", "application/font-woff"},
      {"wOF2\x00\x01\x00"s, "a.woff2", "text/html"},
      {"wOF2OTTO"s, "a.woff2", "text/html"},
      // ".svg" (exact case) skips sniffing; ".SVG" does not.
      {"<html>", "logo.svg", "image/svg+xml"},
      {"<html>", "logo.SVG", "text/html"},
      {"<svg/>", "logo.SVG", "text/html"},
      // A few other formats are recognised so they are not answered as pages.
      {"\x89PNG\r\n\x1a\n...."s, "a.png", "image/png"},
      // The extension table: exact text after the last ".".
      {"", "a.css", "text/css"},
      {"", "a.less", "text/css"},
      {"", "a.sass", "text/css"},
      {"", "a.styl", "text/css"},
      {"", "a.csv", "text/csv"},
      {"", "a.html", "text/html"},
      {"", "a.ico", "image/vnd.microsoft.icon"},
      {"", "a.js", "text/javascript"},
      {"", "a.mjs", "text/javascript"},
      {"", "a.json", "application/json"},
      {"", "a.jsonld", "application/ld+json"},
      {"", "a.mp4", "video/mp4"},
      {"", "a.bin", "application/octet-stream"},
      {"", "a.rtf", "application/rtf"},
      {"", "a.svg", "image/svg+xml"},
      {"", "a.txt", "text/plain"},
      {"", "a.JS", "text/html"},
      {"", "a.woff2", "text/html"},
      {"", "a.webmanifest", "text/html"},
      // Without a ".", the whole path is the extension.
      {"", "js", "text/javascript"},
      {"", "pos/js", "text/html"},
      {"", "dir.js/file", "text/html"},
      {"", "", "text/html"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.bytes);
    EXPECT_EQ(content_type_for(bytes(c.bytes), c.path), c.type);
  }
}

// One U+FFFD replaces each maximal invalid subpart. A cut but otherwise valid prefix counts once,
// while bytes that can begin no valid sequence, as in the overlong and surrogate rows, count once
// each.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::pair<std::string, std::string> kCases[] = {
      {"plain ascii", "plain ascii"},
      {"\xD8\xAA\xD8\xA7\xD8\xB1", "\xD8\xAA\xD8\xA7\xD8\xB1"},                 // valid Persian
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                                 // valid 4-byte
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                                       // never a lead byte
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // lone continuations
      {"\xE2\x82", "\xEF\xBF\xBD"},                                             // cut at the end
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},                                     // cut before ASCII
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                                         // 4-byte cut
  };
  for (const auto& [in, out] : kCases) {
    EXPECT_EQ(utf8_lossy(in), out);
    // utf8_well_formed must agree with utf8_lossy: a text is well-formed exactly when its lossy
    // copy is unchanged.
    EXPECT_EQ(utf8_well_formed(in), in == out);
  }
}

}  // namespace
}  // namespace tarnel

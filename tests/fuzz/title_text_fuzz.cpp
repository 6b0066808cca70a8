// Titles in every encoding: converted to valid UTF-8, and keeping only what a
// row shows gives the same row as converting the whole title. The first byte
// chooses the encoding; the rest is the title. Then the title through the
// whole program, as a desktop read in one piece reports it.
#include <cstdint>
#include <memory>
#include <string>

#include "report_check.hpp"
#include "snapshot_source.hpp"
#include "title_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto encoding = static_cast<TitleEncoding>(data[0] % 3);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = TitleToUtf8(bytes, encoding);
  if (!IsValidUtf8(whole)) Broken("a converted title is valid UTF-8", whole);
  std::string kept;
  ReportableTitle(bytes, encoding, kept);
  if (kept != whole.substr(0, Utf8CutLength(whole, kTitleKeptBytes))) {
    Broken("what is kept of a title is what a row of the whole title shows", kept);
  }

  auto desktop = std::make_unique<SnapshotSource>();
  desktop->AddWindow(bytes, true);
  CheckReport(SourceOpening::Opened(std::move(desktop)));
  return 0;
}

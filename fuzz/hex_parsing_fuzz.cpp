// The Command Assembly page's integer parsing of grid cells from any text:
// decimal, "$" or "0x" hexadecimal, signs and blanks. What it accepts must
// come back from its own decimal and hexadecimal spellings, and blanks
// around a text change nothing.
//
// Input: the cell text, as UTF-8 (first byte even) or ISO 8859-1.
#include <QString>

#include <cstdlib>

#include "pages/command_assembly/command_assembly_page.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto* text = reinterpret_cast<const char*>(data + 1);
  const auto length = static_cast<qsizetype>(size - 1);
  const QString cell = data[0] % 2 == 0 ? QString::fromUtf8(text, length) : QString::fromLatin1(text, length);
  const std::optional<std::int32_t> value = mpu::pages::ParseGridInteger(cell);
  Check(mpu::pages::ParseGridInteger(QStringLiteral("  ") + cell + QStringLiteral(" ")) == value);
  if (!value) return 0;
  Check(mpu::pages::ParseGridInteger(QString::number(*value)) == value);
  const auto bits = static_cast<std::uint32_t>(*value);
  Check(mpu::pages::ParseGridInteger(QStringLiteral("$%1").arg(bits, 0, 16)) == value);
  Check(mpu::pages::ParseGridInteger(QStringLiteral("0x%1").arg(bits, 0, 16).toUpper().replace(u'X', u'x')) == value);
  return 0;
}

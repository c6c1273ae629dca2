/*
 * Writes console text in colours and formats amounts, which are counted in hundredths of a coin.
 */
#include "cli_wallet/ColourText.h"

#include <locale>
#include <sstream>

#include "common/ConsoleTools.h"

namespace Quorvane {

namespace {

struct comma_numpunct : std::numpunct<char> {
protected:
  char do_thousands_sep() const override { return ','; }
  // Group sizes are given as character values, so this is the number 3 and not the digit; the last
  // size repeats for all higher groups.
  std::string do_grouping() const override { return "\3"; }
};

} // namespace

ColourText successText(std::string text) {
  return ColourText(std::move(text), Logging::TextColor::GREEN);
}

ColourText successText(std::string text, int width) {
  return ColourText(std::move(text), width, Logging::TextColor::GREEN);
}

ColourText infoText(std::string text) {
  return ColourText(std::move(text), Logging::TextColor::BRIGHT_YELLOW);
}

ColourText hintText(std::string text) {
  return ColourText(std::move(text), Logging::TextColor::BRIGHT_YELLOW);
}

ColourText warningText(std::string text) {
  return ColourText(std::move(text), Logging::TextColor::BRIGHT_RED);
}

std::ostream& operator<<(std::ostream& stream, const ColourText& text) {
  Common::setConsoleColor(text.colour);
  // An unpadded text leaves the stream's own width alone. The width set here is used up by the
  // text, while the left alignment stays on the stream.
  if (text.padded) {
    stream.setf(std::ios::left, std::ios::adjustfield);
    stream.width(text.width);
  }
  stream << text.text;
  // The colour sequences travel through std::cout; flushing here keeps a text written to
  // another stream from reaching the terminal after the colour was set back.
  stream.flush();
  Common::setConsoleColor(Logging::TextColor::DEFAULT);
  return stream;
}

std::string formatDollars(uint64_t whole) {
  std::ostringstream stream;
  // The locale owns the facet and deletes it, so the new needs no matching delete.
  stream.imbue(std::locale(std::locale(), new comma_numpunct()));
  stream << whole;
  return stream.str();
}

std::string formatFraction(uint64_t hundredths) {
  std::ostringstream stream;
  stream.fill('0');
  stream.width(2);
  stream << hundredths;
  return stream.str();
}

std::string formatAmount(uint64_t amount) {
  // An amount of 5 splits into 0 and 5 and gives "0.05 VSTR"; the remainder stays below 100, so
  // two digits are enough.
  return formatDollars(amount / 100) + "." + formatFraction(amount % 100) + " VSTR";
}

} // namespace Quorvane

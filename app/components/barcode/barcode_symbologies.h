#pragma once

// The encoders of the symbologies: each turns its data into a pattern in the
// element alphabet of TAsBarcode.  A character a symbology cannot hold is
// skipped, dropped or stood in for by a space as that symbology does; Code 93
// and the digit symbologies raise EComponentError instead.  They never touch a
// component: padding and the Text property are the component's business.

#include <string>

namespace barcode {

// Names a character in an error text: printable ones as they are, others by code.
std::string characterName(unsigned char c);

std::string Interleaved25(const std::string &digits);  // an even count of digits
std::string Industrial25(const std::string &digits);
std::string Matrix25(const std::string &digits);
// Characters outside the 43 are skipped.
std::string Code39(const std::string &text, bool checksum);
// The full-ASCII sequence of a character below 128.
std::string Code39ExtendedSequence(unsigned char c);
// Characters from 128 up are dropped.
std::string Code39Extended(const std::string &text, bool checksum);
// setCode: 'A', 'B' or 'C'; fnc1 adds the function character of EAN 128.
// A character outside set A or B is a space; a pair of set C that is not two
// digits is "00".
std::string Code128(char setCode, const std::string &text, bool fnc1);
// A character outside the 47 (Extended: from 128 up) is bad data.
std::string Code93(const std::string &text);
std::string Code93Extended(const std::string &text);
std::string Msi(const std::string &digits);
std::string PostNet(const std::string &digits);
// Characters outside the set are skipped.
std::string Codabar(const std::string &text);
std::string Ean8(const std::string &eightDigits);
std::string Ean13(const std::string &thirteenDigits);
std::string UpcA(const std::string &twelveDigits);
// Six digits and the check digit that selects the parity of number system '0' or '1'.
std::string UpcE(char numberSystem, const std::string &six, int checkDigit);
std::string UpcSupp5(const std::string &fiveDigits);
std::string UpcSupp2(const std::string &twoDigits);

} // namespace barcode

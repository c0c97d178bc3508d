#pragma once
// The pages the benchmark server answers with: a conversion page whose two lists hold the
// same currencies, and result pages of a chosen size.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Count currencies as (code, name): distinct three-letter codes and mixed names, the same
// ones on every run.
std::vector<std::pair<std::string, std::string>> BenchCurrencies(std::size_t Count);

// A conversion page with the two select elements, each holding every currency once, in the
// page's own (unsorted) order, inside ordinary page furniture.
std::string BenchListPage(const std::vector<std::pair<std::string, std::string>>& Currencies);

// A result page whose sixth div reads Result; padded with ordinary markup to at least
// MinBytes bytes.
std::string BenchAnswerPage(const std::string& Result, std::size_t MinBytes);

// What the result page answers for a conversion request head: Amount units of the source
// currency in the target one (the amount echoed so that each answer differs).
std::string BenchResultText(const std::string& RequestHead);

// The hostile and huge pages of the reading benchmarks, each within the 16 MiB answer cap;
// empty for a kind not known. HostilePageKinds lists the kinds.
std::string HostilePage(const std::string& Kind);
std::string HostilePageKinds();

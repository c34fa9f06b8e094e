/*
 * Invents the companies of the market: each listing gets a sector by weight, a name put together
 * from the word tables, and a ticker derived from that name, with random letters as the last
 * resort. Every choice draws from the caller's generator, so the order and number of draws are
 * part of the result: one draw more or less changes the listings after it, and so does a change to
 * a table. The sector index ties the tables together, so the rows of nouns, the weights and
 * SECTORS must keep the same order and length.
 */
#include "listings.hpp"

#include <unordered_set>

namespace moverdeck::sim {
namespace {

// Some roots are two words and give two initials; some have accented letters, which reach the name
// but not the ticker: "Élan" yields the letters LAN.
constexpr std::string_view kRoots[] = {
    "Apex",      "Aurora",    "Beacon",    "Blue Ridge", "Cascade",   "Cedar",     "Summit",
    "Harbor",    "Pioneer",   "Northstar", "Ironwood",   "Keystone",  "Lumen",     "Meridian",
    "Nova",      "Orion",     "Pinnacle",  "Quantum",    "Redwood",   "Sterling",  "Titan",
    "Vertex",    "Vista",     "Willow",    "Zenith",     "Atlas",     "Brightline", "Clearwater",
    "Delta",     "Evergreen", "Falcon",    "Granite",    "Horizon",   "Insight",   "Juniper",
    "Kinetic",   "Liberty",   "Magnolia",  "Nexus",      "Oakmont",   "Paragon",   "Quest",
    "Riverside", "Silverline", "Trident",  "Unity",      "Voyager",   "Westbrook", "Yellowstone",
    "Arrow",     "Bluebird",  "Cobalt",    "Driftwood",  "Ember",     "Frontier",  "Glacier",
    "Highland",  "Ivory",     "Jade",      "Kestrel",    "Lakeshore", "Maple",     "Neptune",
    "Onyx",      "Polaris",   "Quarry",    "Raven",      "Sequoia",   "Tamarack",  "Upland",
    "Valor",     "Wavecrest", "Xenon",     "Yukon",      "Zephyr",    "Aspen",     "Boulder",
    "Crescent",  "Dune",      "Echo",      "Fjord",      "Golden Gate", "Hollis",  "Iris",
    "Élan",      "Montréal",  "Zürich",    "São Paulo",  "Kraków",    "Nordlys",   "Solstice",
};

constexpr std::string_view kQualifiers[] = {
    "Global", "American", "United", "First", "Pacific", "Atlantic", "International", "National",
    "Advanced", "Integrated", "Applied", "Precision", "Continental", "Coastal", "Western",
};

// Business words per sector, in the order of SECTORS.
constexpr std::array<std::array<std::string_view, 8>, 11> kNouns{{
    {"Software", "Systems", "Semiconductor", "Networks", "Digital", "Cloud", "Photonics", "Robotics"},
    {"Therapeutics", "Biosciences", "Pharmaceuticals", "Medical", "Genomics", "Health",
     "Diagnostics", "Oncology"},
    {"Bancorp", "Financial", "Capital", "Bancshares", "Insurance", "Trust", "Payments",
     "Asset Management"},
    {"Motors", "Apparel", "Resorts", "Brands", "Retail", "Homes", "Entertainment", "Restaurants"},
    {"Foods", "Beverages", "Grocers", "Household Products", "Farms", "Brewing", "Nutrition",
     "Consumer Goods"},
    {"Energy", "Petroleum", "Oil & Gas", "Resources", "Midstream", "Drilling", "Solar", "Uranium"},
    {"Industries", "Aerospace", "Logistics", "Machinery", "Airlines", "Freight", "Engineering",
     "Defense"},
    {"Mining", "Metals", "Chemicals", "Gold", "Steel", "Lithium", "Materials", "Copper"},
    {"Realty", "Properties", "REIT", "Land", "Residential", "Office Trust", "Storage",
     "Hospitality Trust"},
    {"Power", "Electric", "Utilities", "Water", "Gas & Electric", "Renewables", "Grid",
     "Energy Services"},
    {"Media", "Communications", "Telecom", "Broadcasting", "Interactive", "Wireless", "Studios",
     "Entertainment Group"},
}};

constexpr std::string_view kSuffixes[] = {"Inc", "Inc.", "Corp", "Corporation", "Holdings",
                                          "Group", "Ltd", "plc", "Co", "SA", "N.V."};

// Small caps of these sectors dominate the lists of a momentum scanner.
constexpr double kSectorWeights[] = {18, 20, 11, 10, 6, 8, 10, 7, 4, 3, 6};

// N is deduced from the array, so a table can grow without a count to keep in step.
template <typename T, std::size_t N>
const T& pick(const T (&items)[N], Random& rng) {
    return items[rng.below(N)];
}

// Walks the weights, taking each one off x until x fits inside the current one. They sum to 103,
// so a uniform draw of 0.3 gives x = 30.9; less 18 that is 12.9, which is below 20, so index 1 is
// chosen.
std::size_t pick_sector(Random& rng) {
    double total = 0;
    for (double w : kSectorWeights) total += w;
    double x = rng.uniform() * total;
    for (std::size_t i = 0; i < SECTORS.size(); ++i) {
        if (x < kSectorWeights[i]) return i;
        x -= kSectorWeights[i];
    }
    // Reached only if x outlasts all the weights; the last sector then takes it, so the index
    // stays valid.
    return SECTORS.size() - 1;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// Plain ASCII arithmetic, independent of the locale; other bytes come back unchanged, which lets
// letters() filter them out with is_upper.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Expects upper case, as letters() delivers it; Y counts as a consonant.
bool is_vowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }

// The ASCII letters of a word, upper-cased (accented letters are left out).
std::string letters(std::string_view word) {
    std::string out;
    for (char c : word)
        if (is_upper(upper(c))) out += upper(c);
    return out;
}

// Splits at spaces only; a run of spaces yields no empty words.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (c == ' ') {
            if (!current.empty()) words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

// Tickers a desk would recognise for the name, most natural first: initials, the start of
// the first word, its consonants.
std::vector<std::string> ticker_candidates(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::string initials;
    for (const auto& w : words) {
        auto l = letters(w);
        // A word without ASCII letters, such as "&", adds no initial. "Apex Oil & Gas Inc" gives
        // AOGI, and its full list of candidates is AOGI, APEX, APX, APXI, APE.
        if (!l.empty()) initials += l[0];
    }
    const std::string first = words.empty() ? std::string() : letters(words[0]);
    if (initials.size() >= 2 && initials.size() <= 4) out.push_back(initials);
    if (first.size() >= 4) out.push_back(first.substr(0, 4));
    if (!first.empty()) {
        // The first letter is kept even when it is a vowel, so the ticker still starts like the
        // name.
        std::string consonants(1, first[0]);
        for (std::size_t i = 1; i < first.size() && consonants.size() < 4; ++i)
            if (!is_vowel(first[i])) consonants += first[i];
        if (consonants.size() >= 3) out.push_back(consonants);
        // substr stops at the end of a shorter string, so one or two consonants work here too.
        if (initials.size() >= 2) out.push_back(consonants.substr(0, 3) + initials.back());
    }
    if (first.size() >= 3) out.push_back(first.substr(0, 3));
    return out;
}

std::string random_ticker(Random& rng) {
    // Lengths as on a US exchange: mostly 3 and 4 letters, some 1, 2 and 5.
    const double x = rng.uniform();
    // Cumulative limits: 1% get one letter, 6% two, 38% three, 50% four and 5% five.
    const std::size_t len = x < 0.01 ? 1 : x < 0.07 ? 2 : x < 0.45 ? 3 : x < 0.95 ? 4 : 5;
    std::string t;
    for (std::size_t i = 0; i < len; ++i) t += static_cast<char>('A' + rng.below(26));
    return t;
}

// `sector` indexes kNouns unchecked and must be below 11. The qualifier and the suffix are
// optional, the root and noun are always there.
std::string make_name(std::size_t sector, Random& rng) {
    std::string name;
    if (rng.chance(0.15)) {
        name += pick(kQualifiers, rng);
        name += ' ';
    }
    name += pick(kRoots, rng);
    name += ' ';
    const auto& nouns = kNouns[sector];
    name += nouns[rng.below(nouns.size())];
    if (rng.chance(0.85)) {
        name += ' ';
        name += pick(kSuffixes, rng);
    }
    return name;
}

}  // namespace

bool is_valid_ticker(std::string_view ticker) {
    if (ticker.empty() || ticker.size() > 5) return false;
    for (char c : ticker)
        if (!is_upper(c)) return false;
    return true;
}

std::vector<Listing> make_listings(std::size_t count, Random& rng,
                                   const std::vector<std::string>& reserved) {
    std::vector<Listing> out;
    out.reserve(count);
    // Starting with the reserved tickers lets one lookup reject both those and the ones already
    // handed out.
    std::unordered_set<std::string> used(reserved.begin(), reserved.end());
    std::unordered_set<std::string> names;
    while (out.size() < count) {
        Listing listing;
        listing.sector = pick_sector(rng);
        listing.name = make_name(listing.sector, rng);
        // Up to three redraws within the same sector; after that a repeated name is accepted,
        // since only tickers have to be unique.
        for (int tries = 0; tries < 3 && names.contains(listing.name); ++tries)
            listing.name = make_name(listing.sector, rng);
        std::string ticker;
        for (auto& candidate : ticker_candidates(words_of(listing.name))) {
            // The first free candidate wins, so the order in ticker_candidates is the order of
            // preference.
            if (is_valid_ticker(candidate) && !used.contains(candidate)) {
                ticker = std::move(candidate);
                break;
            }
        }
        // Foreign listings often trade over the counter with a fifth letter F or Y.
        if (!ticker.empty() && ticker.size() == 4 && rng.chance(0.04))
            if (std::string adr = ticker + (rng.chance(0.5) ? 'F' : 'Y'); !used.contains(adr))
                ticker = std::move(adr);
        while (ticker.empty() || used.contains(ticker)) ticker = random_ticker(rng);
        // Both sets take their copies before the moves below empty the strings.
        used.insert(ticker);
        names.insert(listing.name);
        listing.ticker = std::move(ticker);
        out.push_back(std::move(listing));
    }
    return out;
}

}  // namespace moverdeck::sim

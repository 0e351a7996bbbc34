// Clean-up of typed search text into a literal-terms FTS5 query.
#include <gtest/gtest.h>

#include "backend/repository/search_query.h"

namespace nimbra {
namespace {

// Each case runs typed text through CleanSearchQuery and expects every word wrapped in double
// quotes. Words are split on runs of white space or control characters, and quotes the user typed
// are removed, so a word made only of quotes disappears. FTS5 syntax such as OR, NEAR, prefix
// stars and column prefixes ends up quoted and so stays a literal term.
TEST(CleanSearchQuery, QuotesEveryWordAndDropsUserQuotes) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain words", "quarterly report", R"("quarterly" "report")"},
      {"runs of white space", "  a \t\n b  ", R"("a" "b")"},
      {"a lone quote is dropped", "report \" Q3", R"("report" "Q3")"},
      {"quotes inside words vanish", "say\"hi\" \"\"", R"("sayhi")"},
      {"only quotes leaves nothing", "\"", ""},
      {"empty", "", ""},
      {"operators stay words", "subject:invoice OR draft*", R"("subject:invoice" "OR" "draft*")"},
      {"parentheses and NEAR", "NEAR(a b) -x ^y", R"q("NEAR(a" "b)" "-x" "^y")q"},
      {"control characters separate", std::string("a\0b\x1b" "c", 5), R"("a" "b" "c")"},
      {"accents kept", "Crème brûlée", R"("Crème" "brûlée")"},
  };
  // All cases share one EXPECT_EQ, so SCOPED_TRACE puts the case name into any failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanSearchQuery(c.text), c.want);
  }
}

}  // namespace
}  // namespace nimbra

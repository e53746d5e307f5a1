#include "common/environment.h"

#include <gtest/gtest.h>

namespace talvenoro {
namespace {

TEST(Environment, FindsTheFirstEntryOfANameOnly) {
  const Environment e{{"PATH=/bin:/usr/bin", "EMPTY=", "NOVALUE", "PATHS=x", "PATH=/second", "EQ=a=b"}};
  EXPECT_EQ(e.get("PATH"), "/bin:/usr/bin");
  EXPECT_EQ(e.get("EMPTY"), "");
  EXPECT_EQ(e.get("EQ"), "a=b");
  EXPECT_FALSE(e.get("NOVALUE").has_value());
  EXPECT_FALSE(e.get("PAT").has_value());
  EXPECT_FALSE(e.get("HOME").has_value());
}

TEST(Environment, WithReplacesEveryEntryOfTheNameAndWithoutDropsThem) {
  const Environment e{{"A=1", "B=2", "A=3"}};
  EXPECT_EQ(e.with("A", "x").entries, (std::vector<std::string>{"B=2", "A=x"}));
  EXPECT_EQ(e.with("C", "").entries, (std::vector<std::string>{"A=1", "B=2", "A=3", "C="}));
  EXPECT_EQ(e.without("A").entries, std::vector<std::string>{"B=2"});
  EXPECT_EQ(e.without("Z").entries, e.entries);
}

}  // namespace
}  // namespace talvenoro

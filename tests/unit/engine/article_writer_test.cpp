#include "engine/worker_output.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace quillet {
namespace {

// Empty lines and blocks, also ones without memory behind them (a default
// std::string_view), write just their line ends.
TEST(ArticleWriterTest, EmptyLinesAndBlocksWriteOnlyTheirLineEnds) {
  const auto dir = test::MakeTempDir("article-writer");
  const std::string path = (dir / "article.txt").string();
  TArticleWriter w;
  ASSERT_TRUE(w.Open(path)) << w.Error();
  w.WriteLine("first");
  w.WriteLine(std::string_view{});
  w.Write(std::string_view{});
  w.WriteLine("");
  w.Write("last\r\n");
  ASSERT_TRUE(w.Close()) << w.Error();
  EXPECT_EQ(test::ReadFile(path), "first\r\n\r\n\r\nlast\r\n");
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace quillet

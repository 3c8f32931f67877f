// Shared by the posting tests: a temporary folder and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "post/post_article.h"
#include "support/temp_dir.h"

namespace quillet::testing_post {

// A scratch folder for one test.
class TTempDir : public test::TTempDir {
 public:
  TTempDir() : test::TTempDir("post") {
    if (!ok()) ADD_FAILURE() << "cannot make a scratch folder";
  }
};

using test::ReadFile;

inline std::vector<std::string> Lines(const PostArticle& a) {
  std::vector<std::string> v;
  for (size_t i = 0; i < a.BodyLineCount(); ++i) v.emplace_back(a.BodyLine(i));
  return v;
}

}  // namespace quillet::testing_post

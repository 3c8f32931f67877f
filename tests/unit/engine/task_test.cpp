/*
 * Tests the text helpers for tasks: DescribeTask names an operation with its parameters,
 * TaskStatusName and FormatTaskStatus render status codes, and the task's text field keeps a
 * bounded copy. TFakeGroup supplies only the group name that DescribeTask prints.
 */
#include "engine/task.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quillet {
namespace {

class TFakeGroup : public TTaskGroup {
 public:
  explicit TFakeGroup(std::string name) : name_(std::move(name)) {}
  std::string GroupName() const override { return name_; }
  void SetArticleRange(int64_t, int64_t) override {}
  TOverviewSink* OverviewSink() override { return nullptr; }

 private:
  std::string name_;
};

TEST(TaskTest, DescribesEveryOperationAsPrinted) {
  TFakeGroup group("alt.binaries.test");
  struct TCase {
    int32_t op;
    bool withGroup;
    const char* expected;
  };
  // Only some operations print parameters; post and xpat show as unknown with their number, like
  // any number outside the list.
  constexpr std::array<TCase, 9> kCases{{
      {task_op::con_test, false, "con_test"},
      {task_op::get_headers, true, "get_headers(4294967296, 4294968296, alt.binaries.test)"},
      {task_op::get_msg, true, "get_msg(3, 5000000000, alt.binaries.test)"},
      {task_op::get_range, true, "get_range(alt.binaries.test)"},
      {task_op::get_newsrc, false, "get_newsrc"},
      {task_op::post, true, "unknown (5)"},
      {task_op::val_message, true, "val_message"},
      {task_op::xpat, true, "unknown (7)"},
      {42, false, "unknown (42)"},
  }};
  for (const auto& [op, withGroup, expected] : kCases) {
    TTask t;
    t.op = op;
    t.group = withGroup ? &group : nullptr;
    // Article numbers beyond 32 bits print whole.
    t.low = 4294967296;
    t.high = 4294968296;
    t.part = 3;
    t.articleNum = 5000000000;
    EXPECT_EQ(DescribeTask(t), expected);
  }
}

TEST(TaskTest, NamesStatusCodesAndUnknownOnes) {
  struct TCase {
    int32_t code;
    const char* name;
  };
  // Codes without a name, such as -5, -18 or 4, give "unknown", while 3 gives an empty string.
  constexpr std::array<TCase, 12> kCases{{
      {0, "waiting"},
      {1, "running"},
      {2, "success"},
      {3, ""},
      {-1, "error_socket_create"},
      {-5, "unknown"},
      {-8, "error_groupselect"},
      {-17, "error_create_file"},
      {-18, "unknown"},
      {-25, "error_authentication_already_done"},
      {-26, "unknown"},
      {4, "unknown"},
  }};
  for (const auto& [code, name] : kCases) EXPECT_STREQ(TaskStatusName(code), name) << code;
}

TEST(TaskTest, StatusLineShowsNameCodeAndText) {
  TTask t;
  t.status = task_status::error_send;
  t.text.Set("441 posting failed");
  // error_send has no name, so the line reads "unknown (-5)" followed by the text.
  EXPECT_EQ(FormatTaskStatus(t), "unknown (-5): 441 posting failed");
  t.status = task_status::error_dogetmessage;
  t.text.Set("430 no such article");
  EXPECT_EQ(FormatTaskStatus(t), "error_dogetmessage (-15): 430 no such article");
}

TEST(TaskTest, TextIsCutTo1023CharactersAndCopiesWithTheTask) {
  TTask t;
  // 5000 characters are cut to the first 1023.
  t.text.Set(std::string(5000, 'x'));
  EXPECT_EQ(t.text.Get().size(), 1023u);
  TTask copy = t;
  EXPECT_EQ(copy.text.Get(), t.text.Get());
  copy.text.Set("other");
  EXPECT_EQ(t.text.Get().size(), 1023u) << "a copy has its own text";
}

}  // namespace
}  // namespace quillet

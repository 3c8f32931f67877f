/*
 * Produces the printable text of tasks: the one-line description used in error rows, the name of a
 * status code, and the status line carried by task notices. Each function builds its result with a
 * printf-style helper.
 */
#include "engine/task.h"

#include <cinttypes>
#include <cstdio>

namespace quillet {

namespace {

std::string GroupNameOf(const TTask& task) {
  // A task without a group, such as con_test, prints "(null)" in its group slot.
  return task.group != nullptr ? task.group->GroupName() : "(null)";
}

std::string Format(const char* fmt, auto... args) {
  // The first call only measures the output. The string is sized to that length, and the second
  // call writes with room for the terminator, which lands in the char std::string keeps after its
  // data. A negative result from a format error gives an empty string.
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

}  // namespace

std::string DescribeTask(const TTask& task) {
  // post and xpat have no case here and print as "unknown (5)" and "unknown (7)".
  switch (task.op) {
    case task_op::con_test:
      return "con_test";
    case task_op::get_headers:
      return Format("get_headers(%" PRId64 ", %" PRId64 ", %s)", task.low, task.high,
                    GroupNameOf(task).c_str());
    case task_op::get_msg:
      return Format("get_msg(%d, %" PRId64 ", %s)", task.part, task.articleNum, GroupNameOf(task).c_str());
    case task_op::get_range:
      return Format("get_range(%s)", GroupNameOf(task).c_str());
    case task_op::get_newsrc:
      return "get_newsrc";
    case task_op::val_message:
      return "val_message";
    default:
      return Format("unknown (%d)", task.op);
  }
}

const char* TaskStatusName(int32_t code) {
  using namespace task_status;
  switch (code) {
    case waiting:
      return "waiting";
    case running:
      return "running";
    case success:
      return "success";
    case queue_initial:
      // queue_initial is meant for queue entries, and its name is empty.
      return "";
    case error_socket_create:
      return "error_socket_create";
    case error_lookup:
      return "error_lookup";
    case error_terminated:
      return "error_terminated";
    case error_connect:
      return "error_connect";
    case error_authentication:
      return "error_authentication";
    case error_modereader:
      return "error_modereader";
    case error_groupselect:
      return "error_groupselect";
    case error_readnewsrc_getline:
      return "error_readnewsrc_getline";
    case error_downloadnewsrc:
      return "error_downloadnewsrc";
    case error_readxover_getline:
      return "error_readxover_getline";
    case error_doxover:
      return "error_doxover";
    case error_initconnection_socket:
      return "error_initconnection_socket";
    case error_readmessage_getline:
      return "error_readmessage_getline";
    case error_dogetmessage:
      return "error_dogetmessage";
    case error_unknown_task:
      return "error_unknown_task";
    case error_create_file:
      return "error_create_file";
    case error_postmessage:
      return "error_postmessage";
    case error_dopostmessage:
      return "error_dopostmessage";
    case error_dovalmessage:
      return "error_dovalmessage";
    case error_readxpat_getline:
      return "error_readxpat_getline";
    case error_doxpat:
      return "error_doxpat";
    case error_authentication_no_username:
      return "error_authentication_no_username";
    case error_authentication_already_done:
      return "error_authentication_already_done";
    default:
      // This also covers error_send, -5, which has no case.
      return "unknown";
  }
}

std::string FormatTaskStatus(const TTask& task) {
  const int32_t status = task.status;
  // The text is read through Get, so it is copied under the text's own lock while a worker may be
  // writing it.
  return Format("%s (%d): %s", TaskStatusName(status), status, task.text.Get().c_str());
}

}  // namespace quillet

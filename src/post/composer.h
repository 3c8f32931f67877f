// The composer's core: everything the "Post Message" window does besides
// drawing. It checks the newsgroup (asking before posting to a group that is
// not in the list), builds the article (body, footer, UU-encoded
// attachments), keeps the attachment size rule, fills signatures and
// requests from their templates, and submits the post task. A window, or
// quillet-cli, only gathers the texts and shows the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/task.h"
#include "platform/messages.h"
#include "post/post_encoding.h"

namespace quillet {

class PostArticle;
class TNewsGroup;
class TNewsGroups;
class TTaskMaster;
class TUserInterface;

// The attachments of one article, at most 1 MB in all.
class TAttachmentList {
 public:
  static constexpr int64_t kMaxTotal = 1048576;
  enum class TAdd { Added, Unreadable, TooLarge };

  // Adds a file when its size can be read and the total stays within 1 MB.
  TAdd Add(const std::string& path);
  // Like Add, and on failure shows "Failed to open %s" or the 1 MB message
  // with OK and Cancel; false when the user chose Cancel (skip the rest).
  bool AddAsking(const std::string& path, TUserInterface& ui);
  void Remove(size_t index);
  struct TItem {
    std::string path;
    int64_t size = 0;
  };
  const std::vector<TItem>& Items() const { return items_; }
  int64_t Total() const;

 private:
  std::vector<TItem> items_;
};

// What the composer's fields hold when "Post" is pressed.
struct TComposition {
  std::string newsgroups;  // one group or a comma-separated list
  std::string from;
  std::string subject;
  std::string references;  // empty: no References header
  std::string body;        // the editor's text; CR LF, LF or CR end lines
  std::vector<std::string> attachments;
  // UU: "begin 666 NAME", the lines, "end"; yEnc: one single-part block
  // ("=ybegin line=128 size= name=" ... "=yend size= crc32=") a file.
  TPostEncoding encoding = TPostEncoding::kUu;
};

struct TBuiltPost {
  std::shared_ptr<PostArticle> article;
  TNewsGroup* group = nullptr;  // where the worker selects a group before POST
};

// Steps of "Post" up to the task: the checks (messages through ui), the
// article with footer and attachments (in the composition's encoding). An empty article pointer: nothing to
// post (the user was told why, or declined).
TBuiltPost BuildPost(const TComposition& c, TNewsGroups& groups, TUserInterface& ui);

// A post task for the built article, replying to window with msg (1144) and
// writing its progress lines to statusList; submitted to the task master.
// progressWnd also gets the worker's status (1125, with the percent sent).
// The caller frees the returned task when it has read the outcome.
TTask* SubmitPost(TTaskMaster& tasks, const TBuiltPost& post, TWnd window, uint32_t msg,
                  std::shared_ptr<TLogList> statusList = nullptr, TWnd progressWnd = kNoWnd);

// The result texts of a finished post task: "" on success, else the
// "Message send failure..." text.
std::string PostFailureText(const TTask& task);

// The author's handle: the From text up to its first at-sign.
std::string SignatureHandle(std::string_view from);
// sigTemplate with $SUBJ$, $FROM$ and $HANDLE$ filled in.
std::string MakeSignature(std::string_view sigTemplate, std::string_view subject, std::string_view from);
// Inserts text at caret the way "Insert Signature at Cursor" does: CR LF
// first unless the caret is at the start or the text ends with a line break.
std::string InsertAtCaret(std::string_view body, size_t caret, std::string_view text);

struct TRequest {
  std::string subject;
  std::string body;
};
// The request wizard: both templates with $SUBJ$ filled in by request.
TRequest MakeRequest(std::string_view subjectTemplate, std::string_view bodyTemplate, std::string_view request);

}  // namespace quillet

/*
 * Turns the composer's fields into an article and a post task. BuildPost checks the group, subject
 * and author in that order and stops at the first problem, with a message through the user
 * interface. It then fills the headers, body, footer and each attachment in UU or yEnc, and
 * SubmitPost wraps the result in a task. TAttachmentList keeps the size rule apart from building,
 * and the text helpers fill signature and request templates through SubstituteToken.
 */
#include "post/composer.h"

#include <sys/stat.h>

#include <utility>

#include "engine/task_master.h"
#include "platform/user_interface.h"
#include "post/encoder.h"
#include "post/post_article.h"
#include "post/yenc_encoder.h"
#include "store/news_group.h"

namespace quillet {

namespace {
// Lines of one attachment at most (about 1.9 MB of data; the 1 MB rule
// keeps every attachment far below it).
constexpr int kMaxAttachmentLines = 32767;

// An empty string counts as blank, since find_first_not_of then returns npos; a subject of spaces
// is treated as missing.
bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}
}  // namespace

TAttachmentList::TAdd TAttachmentList::Add(const std::string& path) {
  struct stat st {};
  // A failed stat and anything that is not a regular file, such as a directory, both read as
  // Unreadable. The size is taken now and not checked again later.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TAdd::Unreadable;
  const int64_t size = static_cast<int64_t>(st.st_size);
  // The new file counts toward the limit: with 900000 bytes listed, a 200000-byte file gives
  // 1100000 > 1048576, so it is refused and nothing is added.
  if (Total() + size > kMaxTotal) return TAdd::TooLarge;
  items_.push_back({path, size});
  return TAdd::Added;
}

bool TAttachmentList::AddAsking(const std::string& path, TUserInterface& ui) {
  switch (Add(path)) {
    case TAdd::Added:
      return true;
    case TAdd::Unreadable:
      // Any answer but Cancel means going on with the next file; the failed file itself is not
      // added.
      return ui.Ask("Error", "Failed to open " + path, TButtons::OkCancel) != TAnswer::Cancel;
    case TAdd::TooLarge:
      return ui.Ask("Error",
                    "Attachments are too large ( > 1 MB). Please use the Post-Multipart (coming soon...) "
                    "command for posting large files",
                    TButtons::OkCancel) != TAnswer::Cancel;
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

void TAttachmentList::Remove(size_t index) {
  // An index out of range is ignored.
  if (index < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

int64_t TAttachmentList::Total() const {
  int64_t total = 0;
  for (const auto& i : items_) total += i.size;
  return total;
}

TBuiltPost BuildPost(const TComposition& c, TNewsGroups& groups, TUserInterface& ui) {
  TBuiltPost built;
  if (c.newsgroups.empty()) {
    ui.ShowError("Please choose a group");
    return built;
  }
  // A server refuses an article without these (INN: "441 Missing required
  // Subject header field") only after the whole article was sent.
  if (IsBlank(c.subject)) {
    ui.ShowError("Please enter a subject");
    return built;
  }
  if (IsBlank(c.from)) {
    ui.ShowError("Please enter the author (From:)");
    return built;
  }
  // The task still needs a group to select. When the name is not found, the first configured group
  // is used. A comma-separated list is posted without asking; a single unknown name is posted only
  // after Yes.
  TNewsGroup* group = groups.FindByName(c.newsgroups);
  if (!group) {
    group = groups.First();
    if (!group) {
      ui.ShowError("Please configure some groups before posting");
      return built;
    }
    if (c.newsgroups.find(',') == std::string::npos &&
        ui.Confirm("The group " + c.newsgroups + " is not one in your download list. Post to it anyway?") !=
            TAnswer::Yes) {
      return built;
    }
  }
  auto article = std::make_shared<PostArticle>();
  article->SetNewsgroups(c.newsgroups);
  article->SetFrom(c.from);
  article->SetSubject(c.subject);
  if (!c.references.empty()) article->SetReferences(c.references);
  article->AddText(c.body);
  // The composer's footer comes unconditionally, its empty line included.
  article->AppendFooter(true);
  for (const std::string& path : c.attachments) {
    // yEnc writes one whole single-part block per file through WriteWhole; UU writes begin, up to
    // kMaxAttachmentLines data lines, and end.
    if (c.encoding == TPostEncoding::kYenc) {
      TYencEncoder yenc;
      yenc.SetSink(article.get());
      if (!yenc.Open(path) || !yenc.WriteWhole()) {
        ui.ShowError("Failed to encode file " + path + ". Post Aborted.");
        return built;
      }
      continue;
    }
    TEncoder encoder;
    // For UU only the open is checked; a later read error ends the encoder's input instead of
    // failing.
    if (!encoder.Open(path)) {
      ui.ShowError("Failed to encode file " + path + ". Post Aborted.");
      return built;
    }
    encoder.SetSink(article.get());
    encoder.WriteBegin();
    encoder.EncodeLines(kMaxAttachmentLines);
    encoder.WriteEnd();
  }
  // The article and group are set only here, so every early return leaves the article empty, which
  // callers read as nothing to post.
  built.article = std::move(article);
  built.group = group;
  return built;
}

TTask* SubmitPost(TTaskMaster& tasks, const TBuiltPost& post, TWnd window, uint32_t msg,
                  std::shared_ptr<TLogList> statusList, TWnd progressWnd) {
  TTask record;
  // InitTask fills the common fields first; the post fields follow, and SubmitTask returns the
  // task the caller later frees.
  tasks.InitTask(record, window, msg, task_op::post, post.group);
  record.post = post.article;
  record.logList = std::move(statusList);
  record.statusWnd = progressWnd;
  return tasks.SubmitTask(record);
}

std::string PostFailureText(const TTask& task) {
  if (task.status == task_status::success) return {};
  // task.text is read only on failure and is quoted as it stands.
  return "Message send failure. Server Response: '" + task.text.Get() + "'";
}

std::string SignatureHandle(std::string_view from) {
  // With no at-sign, find returns npos and substr keeps the whole text: "joe" and "joe@host" both
  // give "joe".
  return std::string(from.substr(0, from.find('@')));
}

std::string MakeSignature(std::string_view sigTemplate, std::string_view subject, std::string_view from) {
  // The steps run in this order on the growing string, so a subject that contains "$FROM$" is
  // itself filled in by the next step.
  std::string s = SubstituteToken(sigTemplate, "$SUBJ$", subject);
  s = SubstituteToken(s, "$FROM$", from);
  return SubstituteToken(s, "$HANDLE$", SignatureHandle(from));
}

std::string InsertAtCaret(std::string_view body, size_t caret, std::string_view text) {
  // A caret past the end is clamped to the end. CR LF goes in only when the caret is past 0 and
  // the body's last character is neither CR nor LF: caret 5 in "Hello world" gives "Hello", CR LF,
  // the text, then " world".
  caret = std::min(caret, body.size());
  std::string out(body.substr(0, caret));
  if (caret > 0 && !body.empty() && body.back() != '\r' && body.back() != '\n') out += "\r\n";
  out.append(text);
  out.append(body.substr(caret));
  return out;
}

TRequest MakeRequest(std::string_view subjectTemplate, std::string_view bodyTemplate, std::string_view request) {
  // Both templates get the same request text for $SUBJ$.
  return {SubstituteToken(subjectTemplate, "$SUBJ$", request), SubstituteToken(bodyTemplate, "$SUBJ$", request)};
}

}  // namespace quillet

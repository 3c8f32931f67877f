// The listing commands of the test news server: LIST, XOVER/OVER and the
// header searches XPAT, XHDR and HDR, over stored and synthetic groups.
#include <algorithm>
#include <string>

#include "support/news_server_internal.h"

namespace quillet {

namespace {

// A synthetic range bigger than this is refused instead of walked number by number.
constexpr std::uint64_t kMaxSyntheticSpan = 50'000'000;

std::string OverviewLine(const TServedArticle& a, const std::string& group) {
  // Fields follow the order LIST OVERVIEW.FMT announces: number, five header fields, bytes, lines,
  // then an Xref naming this group.
  std::string l = std::to_string(a.number);
  for (const std::string* f : {&a.subject, &a.from, &a.date, &a.messageId, &a.references}) {
    l += '\t';
    l += *f;
  }
  l += '\t' + std::to_string(a.bytes) + '\t' + std::to_string(a.lines);
  l += "\tXref: quillet.test " + group + ':' + std::to_string(a.number);
  return l;
}

// Value of header `name` in a synthetic overview line's fields (after the number).
std::optional<std::string> OverviewField(std::string_view fields, std::string_view name) {
  // Same order as the synthetic overview fields; a name's position is the number of tabs to skip,
  // so "lines" is field 6.
  static constexpr std::string_view kNames[] = {"subject",    "from",  "date", "message-id",
                                                "references", "bytes", "lines"};
  std::size_t index = 0;
  while (index < std::size(kNames) && !IEquals(kNames[index], name)) ++index;
  // Names outside this list, including colon forms such as ":bytes", have no value here.
  if (index == std::size(kNames)) return std::nullopt;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index; ++i) {
    pos = fields.find('\t', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  std::size_t end = fields.find('\t', pos);
  // The last field runs to the end of the string; too few tabs before the wanted field give
  // nullopt.
  return std::string(fields.substr(pos, end == std::string_view::npos ? fields.npos : end - pos));
}

std::optional<std::string> ArticleField(const TServedArticle& a, std::string_view name) {
  // bytes and lines come from the stored counts, with or without the leading colon; any other name
  // is looked up in the head.
  if (IEquals(name, "bytes") || IEquals(name, ":bytes")) return std::to_string(a.bytes);
  if (IEquals(name, "lines") || IEquals(name, ":lines")) return std::to_string(a.lines);
  return HeaderValue(a.head, name);
}

}  // namespace

void TTestNewsServer::TSession::DoList(const std::string& args) {
  auto [keyword, pattern] = SplitWord(args);
  keyword = UpperAscii(keyword);
  if (keyword == "OVERVIEW.FMT") {
    WriteLine("215 Order of fields in overview database.");
    for (const char* f :
         {"Subject:", "From:", "Date:", "Message-ID:", "References:", ":bytes", ":lines", "Xref:full", "."})
      WriteLine(f);
    return;
  }
  // An empty keyword is treated as ACTIVE; any keyword other than ACTIVE and NEWSGROUPS is
  // refused.
  if (!keyword.empty() && keyword != "ACTIVE" && keyword != "NEWSGROUPS") {
    WriteLine("501 Unknown LIST keyword");
    return;
  }
  std::string lines;
  {
    // The listing is built under the server mutex and written after the lock is released, so a
    // slow client never holds it.
    std::lock_guard lock(server.mutex_);
    for (const auto& [name, g] : server.groups_) {
      if (!pattern.empty() && !WildmatMatch(pattern, name)) continue;
      if (keyword == "NEWSGROUPS") {
        lines += name + "\t" + g->description + "\r\n";
      } else {
        TRange r = g->Range();
        char buf[64];
        // ACTIVE lines give high before low, each zero-padded to ten digits, then y or n from the
        // server's posting flag.
        std::snprintf(buf, sizeof buf, " %010llu %010llu %c\r\n", static_cast<unsigned long long>(r.high),
                      static_cast<unsigned long long>(r.low), server.postingAllowed_ ? 'y' : 'n');
        lines += name + buf;
      }
    }
  }
  WriteLine(keyword == "NEWSGROUPS" ? "215 Descriptions in form \"group description\""
                                    : "215 Newsgroups in form \"group high low status\"");
  Write(lines);
  WriteLine(".");
}

bool TTestNewsServer::TSession::ParseRange(const std::string& arg, std::uint64_t& a, std::uint64_t& b) {
  // Accepts "n", "n-" and "n-m"; "n-" runs up to UINT64_MAX. A start above the end is accepted and
  // selects nothing.
  std::size_t dash = arg.find('-');
  if (dash == std::string::npos) {
    if (!ParseNumber(arg, a)) return false;
    b = a;
    return true;
  }
  if (!ParseNumber(std::string_view(arg).substr(0, dash), a)) return false;
  std::string_view rest = std::string_view(arg).substr(dash + 1);
  if (rest.empty()) {
    b = UINT64_MAX;
    return true;
  }
  return ParseNumber(rest, b);
}

void TTestNewsServer::TSession::DoOver(const std::string& args) {
  if (group_.empty()) {
    WriteLine("412 No newsgroup selected");
    return;
  }
  std::uint64_t a, b;
  if (args.empty()) {
    if (current_ == 0) {
      WriteLine("420 No current article selected");
      return;
    }
    a = b = current_;
  } else if (!ParseRange(args, a, b)) {
    WriteLine("501 Syntax error in range");
    return;
  }
  std::shared_ptr<TGroup> g;
  std::string lines;
  {
    std::lock_guard lock(server.mutex_);
    // The group is looked up again under the lock, and the held shared_ptr keeps it usable after
    // unlocking; a missing group gives 412 below.
    g = server.FindGroup(group_);
    if (g && !g->synthetic) {
      // Only stored articles inside a..b are visited, so gaps in the numbering cost nothing.
      for (auto it = g->articles.lower_bound(a); it != g->articles.end() && it->first <= b; ++it)
        lines += OverviewLine(*it->second, group_) + "\r\n";
    }
  }
  if (!g) {
    WriteLine("412 No newsgroup selected");
    return;
  }
  if (!g->synthetic) {
    // Like INN, an empty range is an empty list, not an error.
    WriteLine(lines.empty() ? "224 No articles in " + args : "224 Overview information follows");
    Write(lines);
    WriteLine(".");
    return;
  }
  // Synthetic: walk the announced range, making each line on the fly. The
  // group's settings do not change after it is added, so no lock is needed.
  const TSyntheticGroup& s = g->synth;
  // The requested range is clamped to the group's announced low and high.
  std::uint64_t from = std::max(a, s.low), to = std::min(b, s.high);
  // A positive overviewOverrun widens the request on both sides, past low and high: 100-200 with
  // an overrun of 5 walks 95-205. The ends are clamped to 1 and UINT64_MAX.
  if (s.overviewOverrun > 0 && a <= b) {
    from = a > s.overviewOverrun ? a - s.overviewOverrun : 1;
    to = b < UINT64_MAX - s.overviewOverrun ? b + s.overviewOverrun : UINT64_MAX;
  }
  // The size limit is checked on the final range, so an overrun can push a range over it.
  if (from <= to && to - from >= kMaxSyntheticSpan) {
    WriteLine("501 Range too large for the test server");
    return;
  }
  WriteLine("224 Overview information follows");
  std::string line;
  // from <= to skips an empty range, the break at n == to ends the walk without wrapping n when to
  // is UINT64_MAX, and dead_ stops it once the connection has closed.
  for (std::uint64_t n = from; from <= to && !dead_; ++n) {
    // When the overview callback returns nullopt for a number, that number is left out, leaving a
    // gap in the listing.
    if (std::optional<std::string> fields =
            s.overview ? s.overview(n) : DefaultSyntheticOverview(n, s.name)) {
      line = std::to_string(n);
      line += '\t';
      line += *fields;
      WriteLine(line);
    }
    if (n == to) break;
  }
  WriteLine(".");
}

void TTestNewsServer::TSession::DoHeaderSearch(const std::string& word, const std::string& args) {
  auto [header, rest] = SplitWord(args);
  auto [where, patterns] = SplitWord(rest);
  // XHDR and HDR need only the header name; XPAT also needs a range or Message-ID and at least one
  // pattern.
  if (header.empty() || (word == "XPAT" && (where.empty() || patterns.empty()))) {
    WriteLine("501 Syntax error");
    return;
  }
  auto matches = [&](const std::optional<std::string>& value) {
    if (word != "XPAT") return true;
    if (!value) return false;
    std::string_view ps = patterns;
    // Patterns are separated by single spaces, and a value is selected when any one of them
    // matches; each pattern may itself be a comma list for WildmatMatch.
    while (!ps.empty()) {
      std::size_t sp = ps.find(' ');
      if (WildmatMatch(ps.substr(0, sp), *value)) return true;
      if (sp == std::string_view::npos) break;
      ps.remove_prefix(sp + 1);
    }
    return false;
  };
  const std::string okLine = word == "HDR" ? "225 Headers follow" : "221 Header follows";
  auto emit = [&](std::uint64_t number, const std::optional<std::string>& value) {
    if (!matches(value)) return;
    // A missing header prints "(none)" for XHDR and HDR; for XPAT a missing header never gets
    // here, because matches rejects it.
    WriteLine(std::to_string(number) + " " + value.value_or(word == "XPAT" ? "" : "(none)"));
  };

  // A Message-ID lookup needs no selected group and reports article number 0.
  if (where.starts_with("<")) {
    auto art = server.FindArticle(where);
    if (!art) {
      WriteLine("430 No such article");
      return;
    }
    WriteLine(okLine);
    emit(0, ArticleField(*art, header));
    WriteLine(".");
    return;
  }
  if (group_.empty()) {
    WriteLine("412 No newsgroup selected");
    return;
  }
  std::uint64_t a, b;
  if (where.empty()) {
    if (current_ == 0) {
      WriteLine("420 No current article selected");
      return;
    }
    a = b = current_;
  } else if (!ParseRange(where, a, b)) {
    WriteLine("501 Syntax error in range");
    return;
  }
  std::shared_ptr<TGroup> g;
  std::vector<std::shared_ptr<const TServedArticle>> arts;
  {
    std::lock_guard lock(server.mutex_);
    g = server.FindGroup(group_);
    if (g && !g->synthetic)
      for (auto it = g->articles.lower_bound(a); it != g->articles.end() && it->first <= b; ++it)
        arts.push_back(it->second);
  }
  if (!g) {
    WriteLine("412 No newsgroup selected");
    return;
  }
  if (g->synthetic) {
    const TSyntheticGroup& s = g->synth;
    // Unlike DoOver, no overviewOverrun is applied here, so the walk stays within low and high.
    std::uint64_t from = std::max(a, s.low), to = std::min(b, s.high);
    if (from <= to && to - from >= kMaxSyntheticSpan) {
      WriteLine("501 Range too large for the test server");
      return;
    }
    WriteLine(okLine);
    for (std::uint64_t n = from; from <= to && !dead_; ++n) {
      auto fields = s.overview ? s.overview(n) : DefaultSyntheticOverview(n, s.name);
      // Values are taken from the synthetic overview fields, so only headers that appear in the
      // overview can be found.
      if (fields) emit(n, OverviewField(*fields, header));
      if (n == to) break;
    }
    WriteLine(".");
    return;
  }
  WriteLine(okLine);
  // The article pointers were copied out under the lock, so emitting runs without it while the
  // shared pointers keep each article alive.
  for (const auto& art : arts) emit(art->number, ArticleField(*art, header));
  WriteLine(".");
}

}  // namespace quillet

/*
 * Tests the listing code: stored paths and tree names turned into the encoded dir parameter, the
 * exact list URLs for each sort order, and folder pages read through ReadEntries. It also covers
 * retry counts and waits under faults, the outcomes of tree root and node listings, and paging a
 * tree folder until a short page. Folder page retries wait 500 ms each on the simulated clock;
 * after ten failed attempts, ListFolderPage returns an empty string and writes a single line to
 * err.txt. A parameterised suite checks both back ends against replies cut off half-way.
 */
#include "netdisk/listing.h"

#include <gtest/gtest.h>

#include <set>

#include "net/http.h"
#include "support/back_ends.h"
#include "support/sim_app.h"
#include "util/codepage.h"
#include "util/files.h"
#include "util/text.h"

namespace pansift {
namespace {

TEST(ListingDir, StoredPathsAreDecodedThenEncoded) {
  struct Case {
    std::string stored;
    const char* dir;
  } cases[] = {
      {"/", "%2F"},
      {L8("/电影 2023"), "%2F%E7%94%B5%E5%BD%B1+2023"},
      {"/a%20b%7ec", "%2Fa%2520b%257ec"},  // a name's "%20" is part of the name
      {"/Tom&amp;Jerry&#44;(1)", "%2FTom%26Jerry%2C%281%29"},
      {"/x&amp;amp;y", "%2Fx%26amp%3By"},  // stored twice-encoded: one decode here
      {"/emoji\\ud83d\\ude00", "%2Femoji%F0%9F%98%80"},
      {"/it&apos;s/~", "%2Fit%27s%2F%7E"},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderPathToDir(c.stored), c.dir) << c.stored;
  // Each name is prefixed with "/" and encoded on its own, so a slash inside a name becomes the
  // same %2F as a separator.
  EXPECT_EQ(TreeNamesToDir({u"电影", u"a b/c"}), "%2F%E7%94%B5%E5%BD%B1%2Fa+b%2Fc");
}

TEST(ListingUrls, FollowTheSortOrder) {
  struct Case {
    ListingOrder order;
    const char* root;
    const char* node;
  } cases[] = {
      {{"name", "0"},
       "order=name&desc=0",
       "&t=0.9227398003716567&channel=chunlei&web=1&app_id=250528&bdstoken=&logid=&clienttype=0"},
      {{"name", "1"},
       "order=name&desc=1",
       "&t=0.9227398003716567&channel=chunlei&web=1&app_id=250528&bdstoken=&logid=&clienttype=0"},
      {{"time", "0"},
       "order=time&desc=0",
       "&t=0.9874196068828893&channel=chunlei&web=1&app_id=250528&bdstoken=&clienttype=0"},
      {{"time", "1"},
       "order=time&desc=1",
       "&t=0.9874196068828893&channel=chunlei&web=1&app_id=250528&bdstoken=&clienttype=0"},
  };
  for (const Case& c : cases) {
    const ListingOrder& order = c.order;
    // Root listings ask for page 1 of 200 entries; node pages ask for 100. Node URLs in name order
    // carry logid= and those in time order do not.
    EXPECT_EQ(ListTreeRootUrl(order),
              std::string("/api/list?") + c.root +
                  "&showempty=0&web=1&page=1&num=200&dir=%2F&t=0.18259558284517108"
                  "&channel=chunlei&web=1&app_id=250528&bdstoken=&logid=&clienttype=0");
    EXPECT_EQ(
        ListTreeNodePageUrl(order, "%2Fa", 3),
        std::string("/api/list?") + c.root + "&showempty=0&web=1&page=3&num=100&dir=%2Fa" + c.node);
  }
  // A default ListingOrder lists by time, newest first.
  EXPECT_EQ(
      ListFolderPageUrl(ListingOrder{}, 2, "%2F"),
      "/api/list?order=time&desc=1&showempty=0&web=1&page=2&num=100&dir=%2F&t=0.9874196068828893"
      "&channel=chunlei&web=1&app_id=250528&bdstoken=&clienttype=0");
}

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.started);
    cookies = env.sim.addAccount({.userName = "lister"});
    // The account has no token, so the URLs carry an empty bdstoken.
    account = {"lister", cookies, {}};
  }
  testing::SimApp env;
  std::string cookies;
  Credentials account;
};

TEST_F(ListingTest, FolderPagesReachTheServiceWithDecodedNames) {
  env.sim.addFile("lister", "/Tom & Jerry, 1~2/电影 a.mp4", 10);
  env.sim.addFile("lister", "/Tom & Jerry, 1~2/😀.txt", 20);
  // The stored-form path reaches the service decoded; a page argument of 0 arrives as page=1.
  std::string reply = ListFolderPage(env.app, account, ListingOrder{"name", "0"},
                                     "/Tom &amp; Jerry&#44; 1~2", 0, "0");
  EXPECT_EQ(env.sim.log().last("/api/list")->query,
            "order=name&desc=0&showempty=0&web=1&page=1&num=100&dir=%2FTom+%26+Jerry%2C+1%7E2"
            "&t=0.9874196068828893&channel=chunlei&web=1&app_id=250528&bdstoken=&clienttype=0");
  std::vector<NetdiskEntry> entries = ReadEntries(reply);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].serverFilename, L8("电影 a.mp4"));
  EXPECT_FALSE(entries[0].isdir);
  EXPECT_EQ(entries[0].size, "10");
  EXPECT_EQ(entries[0].path, L8("/Tom & Jerry, 1~2/电影 a.mp4"));
  EXPECT_EQ(entries[0].fsId,
            std::to_string(env.sim.find("lister", "/Tom & Jerry, 1~2/电影 a.mp4")->fsId));
  EXPECT_EQ(entries[1].serverFilename, "\\ud83d\\ude00.txt");  // not in GBK: kept as escapes
  EXPECT_EQ(env.sim.log().rejected(), 0);
}

TEST_F(ListingTest, TenFailuresCostTenWaitsAndOneErrorLine) {
  // Every reply fails with errno 2, so the retries run out.
  env.sim.faults().list.errno2Replies = 100;
  EXPECT_EQ(ListFolderPage(env.app, account, ListingOrder{}, "/gone", 1, "3"), "");
  EXPECT_EQ(env.sim.log().count("/api/list"), 10);
  // Ten attempts, each followed by a 500 ms wait: 5000 ms.
  EXPECT_EQ(env.clock.sleptMs(), 10 * 500);
  const std::string log = ReadFileBytes(env.dir.file("err.txt")).bytes;
  // The single error line begins with the folder, the last argument and the reply, separated by
  // "----".
  EXPECT_EQ(log.rfind("/gone----3----{\"errno\":2", 0), 0u) << log;
  EXPECT_EQ(SplitText(log, "\r\n").size(), 1u);
}

TEST_F(ListingTest, ARecoveringListingStopsAtTheFirstSuccess) {
  env.sim.faults().list.emptyReplies = 2;
  EXPECT_NE(ListFolderPage(env.app, account, ListingOrder{}, "/", 1, "0"), "");
  EXPECT_EQ(env.sim.log().count("/api/list"), 3);
  // Two empty replies cost two waits; the success on the third request ends the loop without
  // waiting.
  EXPECT_EQ(env.clock.sleptMs(), 2 * 500);
}

TEST_F(ListingTest, TreeRootShowsTheFirst200AndClassifiesErrors) {
  for (int i = 0; i < 250; ++i) env.sim.addFile("lister", "/f" + std::to_string(1000 + i), 1);
  // 250 files exist, but a root listing asks for 200 and gets 200.
  TreeListing root = ListTreeRoot(env.app, cookies, ListingOrder{"name", "0"});
  EXPECT_EQ(root.outcome, ListingOutcome::kSuccess);
  EXPECT_EQ(ReadEntries(root.reply).size(), 200u);

  // With the login expired, the root listing reports invalid cookies.
  env.sim.setLogin("lister", sim::LoginState::Expired);
  EXPECT_EQ(ListTreeRoot(env.app, cookies, ListingOrder{}).outcome,
            ListingOutcome::kCookiesInvalid);
  // A node listing does not look for -6: it just failed.
  EXPECT_EQ(ListTreeNodePage(env.app, cookies, ListingOrder{}, "%2Ff1000", 1).outcome,
            ListingOutcome::kFailed);
}

TEST_F(ListingTest, NodePagesRetryOnlyAnEmptyReply) {
  env.sim.addFolder("lister", "/box");
  env.sim.faults().list.emptyReplies = 1;
  // One empty reply is retried: two requests.
  EXPECT_EQ(ListTreeNodePage(env.app, cookies, ListingOrder{}, "%2Fbox", 1).outcome,
            ListingOutcome::kSuccess);
  EXPECT_EQ(env.sim.log().count("/api/list"), 2);
  env.sim.faults().list.errno2Replies = 1;
  // An errno 2 reply is not retried: one more request, and the listing fails.
  EXPECT_EQ(ListTreeNodePage(env.app, cookies, ListingOrder{}, "%2Fbox", 1).outcome,
            ListingOutcome::kFailed);
  EXPECT_EQ(env.sim.log().count("/api/list"), 3);
  // A folder that does not exist is reported as gone rather than failed.
  EXPECT_EQ(ListTreeNodePage(env.app, cookies, ListingOrder{}, "%2Fmissing", 1).outcome,
            ListingOutcome::kFolderGone);
}

// A node's folder page by page: a full page is followed by the next, a short (or
// empty) one ends it; a page that fails ends it with that page's outcome.
TEST_F(ListingTest, ATreeFolderIsListedUntilAShortPage) {
  struct Case {
    int files;
    std::vector<size_t> pages;  // the entries of each page taken
  } cases[] = {{0, {0}}, {50, {50}}, {200, {100, 100, 0}}, {250, {100, 100, 50}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    const std::string folder = "/box" + std::to_string(c.files);
    env.sim.addFolder("lister", folder);
    for (int i = 0; i < c.files; ++i)
      env.sim.addFile("lister", folder + "/f" + std::to_string(i), 1);
    const auto before = env.sim.log().count("/api/list");
    std::vector<int> asked;
    std::vector<size_t> taken;
    // The first callback gets each page number before it is fetched; the second gets each page's
    // entries.
    TreeListing listing = ListTreeFolder(
        env.app, cookies, ListingOrder{}, TreeNamesToDir({Utf8ToUnicode(folder.substr(1))}),
        [&asked](int page) { asked.push_back(page); },
        [&taken](std::vector<NetdiskEntry>& entries) { taken.push_back(entries.size()); });
    EXPECT_EQ(listing.outcome, ListingOutcome::kSuccess);
    EXPECT_EQ(taken, c.pages);
    std::vector<int> expected;
    for (size_t page = 1; page <= c.pages.size(); ++page)
      expected.push_back(static_cast<int>(page));
    EXPECT_EQ(asked, expected);
    // One request per page: none of these pages was retried.
    EXPECT_EQ(env.sim.log().count("/api/list") - before, c.pages.size());
  }

  std::vector<size_t> taken;
  auto take = [&taken](std::vector<NetdiskEntry>& entries) { taken.push_back(entries.size()); };
  // A null page callback is accepted.
  EXPECT_EQ(ListTreeFolder(env.app, cookies, ListingOrder{}, "%2Fmissing", nullptr, take).outcome,
            ListingOutcome::kFolderGone);
  env.sim.faults().list.errno2Replies = 1;
  EXPECT_EQ(ListTreeFolder(env.app, cookies, ListingOrder{}, "%2Fbox250", nullptr, take).outcome,
            ListingOutcome::kFailed);
  // Pages that end the listing with kFolderGone or kFailed never reach the entry callback.
  EXPECT_TRUE(taken.empty());
}

}  // namespace
}  // namespace pansift

namespace pansift {
namespace {

// The crawler's listing through each back end, against a service that cuts replies
// off half-way: never a short list.
class ListingPerBackEnd : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.started);
    before = SelectedTransport();
    SelectTransport(GetParam() == Transport::Curl);
    account = {"big", env.sim.addAccount({.userName = "big"}), {}};
    // The 1000 files are added directly to the tree.
    env.sim.withTree("big", [](sim::FileTree& tree) {
      for (int i = 0; i < 1000; ++i)
        tree.addFile("/big/f" + std::to_string(10000 + i), 1, false, 0);
    });
  }
  void TearDown() override { SelectTransport(before == Transport::Curl); }
  std::string errorLog() const { return ReadFileBytes(env.dir.file("err.txt")).bytes; }

  testing::SimApp env;
  Credentials account;
  Transport before = Transport::Platform;
};

TEST_P(ListingPerBackEnd, EveryTenthReplyCutOffStillGivesEveryEntry) {
  // Every tenth reply is cut off half-way.
  env.sim.faults().list.cutEvery = 10;
  std::set<std::string> ids;
  int pages = 0;
  for (int page = 1;; ++page) {
    std::vector<NetdiskEntry> entries =
        ReadEntries(ListFolderPage(env.app, account, ListingOrder{}, "/big", page, "2"));
    ++pages;
    for (const NetdiskEntry& entry : entries) ids.insert(entry.fsId);
    // 1000 entries at kFolderPageSize per page give ten full pages and an empty eleventh; the
    // 20-page bound stops a listing that never ends.
    if (entries.size() < static_cast<size_t>(kFolderPageSize) || pages > 20) break;
  }
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(pages, 11);
  EXPECT_EQ(errorLog(), "");
  // Each cut reply cost one retry and its wait.
  std::uint64_t requests = env.sim.log().count("/api/list");
  // Each cut reply costs one extra request. For example, 11 pages need 12 requests when one reply
  // is cut, and 12 = 11 + 12/10.
  EXPECT_EQ(requests, 11u + requests / 10);
  EXPECT_EQ(env.clock.sleptMs(), static_cast<long long>(requests / 10) * 500);
  EXPECT_EQ(env.sim.log().rejected(), 0u);
}

TEST_P(ListingPerBackEnd, RepliesAlwaysCutOffEndInTheErrorLine) {
  // With every reply cut off, all ten attempts fail, the result is empty and the error line names
  // /big and "2".
  env.sim.faults().list.cutEvery = 1;
  EXPECT_EQ(ListFolderPage(env.app, account, ListingOrder{}, "/big", 1, "2"), "");
  EXPECT_EQ(env.sim.log().count("/api/list"), 10u);
  EXPECT_EQ(errorLog().rfind("/big----2----", 0), 0u) << errorLog();
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ListingPerBackEnd, testing::kBothBackEnds,
                         testing::BackEndName);

}  // namespace
}  // namespace pansift

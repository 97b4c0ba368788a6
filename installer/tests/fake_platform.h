// An in-memory platform for the tests and the fuzz target: a file tree in a
// map, a fixed clock, a record of every call, and a hook that fails any call.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace nivra::testing {

class FakePlatform final : public Platform {
public:
  struct Node {
    PathKind kind = PathKind::file;
    std::string data;
    unsigned perm = 0;
  };

  // Every node by its full path; folders are nodes too. "/" is always there.
  std::map<std::string, Node> nodes{{"/", {PathKind::directory, "", 0700}}};
  // "op path" for every call, in order.
  std::vector<std::string> calls;
  // Consulted before each call; an error returned here is that call's result.
  std::function<std::optional<Error>(const std::string& op, const std::string& path)> fault;

  struct Box {
    std::string text, caption;
    unsigned flags;
  };
  struct Run {
    std::string program;
    std::vector<std::string> arguments;
    bool detached;
  };
  // Every box shown, and the answers the next boxes get; once the answers
  // run out a question box gets Yes and any other box OK.
  std::vector<Box> boxes;
  std::deque<int> answers;
  std::map<std::string, std::string> variables;
  std::string executable = "/setup/NIVRA-Minecraft-Setup.exe";
  // Every program run or started; the runner decides its outcome.
  std::vector<Run> runs;
  std::function<Status(const Run&)> runner;

  WallTime local{2026, 3, 2, 9, 5, 3};
  WallTime utc{2026, 12, 20, 11, 51, 12};
  std::int64_t nanos = 1766231472000000000;

  // Fails every call of op on path with a failure (not "does not exist").
  void failOn(std::string op, std::string path);

  // Test set-up that bypasses the record and the faults.
  void addFile(const std::string& path, std::string data);
  void addDir(const std::string& path);
  bool has(const std::string& path) const { return nodes.count(path) != 0; }
  const std::string& data(const std::string& path) const { return nodes.at(path).data; }
  // Paths below dir, relative to it, sorted.
  std::vector<std::string> listTree(const std::string& dir) const;

  Status makeDirs(const std::string& path, unsigned perm) override;
  Status writeFile(const std::string& path, std::string_view data, unsigned perm) override;
  Result<std::string> readFile(const std::string& path) override;
  Result<std::unique_ptr<File>> openRead(const std::string& path) override;
  Result<std::unique_ptr<File>> openAppend(const std::string& path, unsigned perm) override;
  Result<std::unique_ptr<File>> createReadWrite(const std::string& path, unsigned perm) override;
  Result<PathKind> query(const std::string& path) override;
  Status removeFile(const std::string& path) override;
  Status removeTree(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;

  int message(const std::string& text, const std::string& caption, unsigned flags) override;
  std::string environment(const std::string& name) override;
  Result<std::string> ownExecutable() override;
  Status runHidden(const std::string& program, const std::vector<std::string>& arguments) override;
  Status startDetached(const std::string& program, const std::vector<std::string>& arguments) override;

  WallTime localNow() override { return local; }
  WallTime utcNow() override { return utc; }
  std::int64_t unixNanos() override { return nanos; }

  // Used by the fake's open files.
  std::optional<Error> enter(const std::string& op, const std::string& path);

private:
  Result<std::unique_ptr<File>> open(const std::string& op, const std::string& path, bool create, bool truncate,
                                     bool append, unsigned perm);
  Status run(const std::string& program, const std::vector<std::string>& arguments, bool detached);
  std::optional<Error> needParent(const std::string& op, const std::string& path) const;
};

}  // namespace nivra::testing

/*
 * Answers file calls from one map of path to node, so a whole install can run in memory and be
 * inspected afterwards. Calls that can return an error pass through enter first, which records "op
 * path" and then asks the fault hook, so an injected error comes back before the map is touched.
 * Message boxes are recorded but do not ask the hook, and environment lookups leave no record. An
 * open file holds a path instead of the contents and looks its node up on each read or write, so
 * it notices when the node has gone. Paths are compared as plain strings, letter case included.
 */
#include "fake_platform.h"

#include <algorithm>

namespace nivra::testing {
namespace {

// "/h/a" gives "/h", while "/h" and a name without a slash give "/". Because "/" is its own
// parent, loops that climb with this function must stop at "/" themselves.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The separator test keeps siblings apart: "/h/ab" starts with "/h/a" but has 'b' at index 4, so
// it is not below it. The size test comes first to keep that index in range, and it means a folder
// is not below itself.
bool below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The notFound kind lets callers tell an absent path from a real failure; failure() leaves the
// kind at Error's default.
Error missing(const std::string& op, const std::string& path) {
  return Error(op + " " + path + ": no such file or directory", Error::Kind::notFound);
}

Error failure(const std::string& op, const std::string& path, const std::string& why) {
  return Error(op + " " + path + ": " + why);
}

// Keeps a reference to the platform, which must therefore outlive the open file.
class FakeFile final : public File {
public:
  FakeFile(FakePlatform& os, std::string path, bool append) : os_(os), path_(std::move(path)), append_(append) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (auto e = os_.enter("read", path_)) return *e;
    if (!os_.has(path_)) return missing("read", path_);
    const std::string& data = os_.data(path_);
    // Clamping the offset first keeps the unsigned subtraction from wrapping when the file was
    // truncated after an earlier read. With 5 bytes and a size of 3, successive reads return 3, 2
    // and then 0, which marks the end.
    const std::size_t n = std::min(size, data.size() - std::min(offset_, data.size()));
    std::copy_n(data.data() + offset_, n, buffer);
    offset_ += n;
    return n;
  }

  Status write(std::string_view data) override {
    if (auto e = os_.enter("write", path_)) return *e;
    if (!os_.has(path_)) return missing("write", path_);
    std::string& content = os_.nodes.at(path_).data;
    // Done before each write and not just at opening, so two append handles on one path do not
    // overwrite each other.
    if (append_) offset_ = content.size();
    // Overwrites in place and grows the string past its end: "XYZ" written at offset 4 of "abcdef"
    // gives "abcdXYZ".
    content.replace(std::min(offset_, content.size()), data.size(), data);
    offset_ += data.size();
    return {};
  }

  // Data reaches the node during write, so an injected close failure leaves the written contents
  // there. Dropping the object without calling close records nothing.
  Status close() override {
    if (auto e = os_.enter("close", path_)) return *e;
    return {};
  }

private:
  FakePlatform& os_;
  std::string path_;
  bool append_;
  std::size_t offset_ = 0;
};

}  // namespace

// Wraps the hook already in place, so several calls add up and the newest is asked first.
// Assigning fault directly discards them all. The strings are captured by value because the hook
// outlives this call.
void FakePlatform::failOn(std::string op, std::string path) {
  auto previous = fault;
  fault = [=](const std::string& o, const std::string& p) -> std::optional<Error> {
    if (o == op && p == path) return failure(o, p, "injected failure");
    return previous ? previous(o, p) : std::nullopt;
  };
}

void FakePlatform::addFile(const std::string& path, std::string data) {
  addDir(parentOf(path));
  nodes[path] = {PathKind::file, std::move(data), 0600};
}

void FakePlatform::addDir(const std::string& path) {
  // emplace leaves existing nodes alone, so folders already there keep their permissions.
  for (std::string p = path; p != "/"; p = parentOf(p)) nodes.emplace(p, Node{PathKind::directory, "", 0700});
}

std::vector<std::string> FakePlatform::listTree(const std::string& dir) const {
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes) {
    // The extra 1 drops the slash: below "/h", "/h/a/b" becomes "a/b". The order comes from the
    // map's sorted keys.
    if (below(path, dir)) paths.push_back(path.substr(dir.size() + 1));
  }
  return paths;
}

std::optional<Error> FakePlatform::enter(const std::string& op, const std::string& path) {
  // Recorded before the fault is asked, so a call that is made to fail still counts in calls.
  calls.push_back(op + " " + path);
  return fault ? fault(op, path) : std::nullopt;
}

// Looks at the direct parent only. The error names the path asked for, not the parent that is
// absent.
std::optional<Error> FakePlatform::needParent(const std::string& op, const std::string& path) const {
  const auto parent = nodes.find(parentOf(path));
  if (parent == nodes.end()) return missing(op, path);
  if (parent->second.kind != PathKind::directory) return failure(op, path, "not a directory");
  return std::nullopt;
}

Status FakePlatform::makeDirs(const std::string& path, unsigned perm) {
  if (auto e = enter("mkdir", path)) return *e;
  // The whole chain is checked before anything is created, so a file in the way leaves the map
  // unchanged. Folders that exist already are no error.
  for (std::string p = path; p != "/"; p = parentOf(p)) {
    const auto found = nodes.find(p);
    if (found != nodes.end() && found->second.kind != PathKind::directory) return failure("mkdir", p, "not a directory");
  }
  for (std::string p = path; p != "/"; p = parentOf(p)) nodes.emplace(p, Node{PathKind::directory, "", perm});
  return {};
}

Status FakePlatform::writeFile(const std::string& path, std::string_view data, unsigned perm) {
  // FakeFile::write uses the same op name, so failOn("write", path) hits both ways of writing.
  if (auto e = enter("write", path)) return *e;
  if (auto e = needParent("open", path)) return *e;
  const auto found = nodes.find(path);
  if (found != nodes.end() && found->second.kind == PathKind::directory) return failure("open", path, "is a directory");
  nodes[path] = {PathKind::file, std::string(data), perm};
  return {};
}

Result<std::string> FakePlatform::readFile(const std::string& path) {
  if (auto e = enter("readfile", path)) return *e;
  const auto found = nodes.find(path);
  if (found == nodes.end()) return missing("open", path);
  if (found->second.kind == PathKind::directory) return failure("read", path, "is a directory");
  return found->second.data;
}

// The three public openers share this and differ in op, which is what tests fail them by. perm
// takes effect only when the file is created; an existing one keeps its own.
Result<std::unique_ptr<File>> FakePlatform::open(const std::string& op, const std::string& path, bool create,
                                                 bool truncate, bool append, unsigned perm) {
  if (auto e = enter(op, path)) return *e;
  const auto found = nodes.find(path);
  if (found == nodes.end()) {
    if (!create) return missing("open", path);
    if (auto e = needParent("open", path)) return *e;
    nodes[path] = {PathKind::file, "", perm};
  } else if (found->second.kind == PathKind::directory) {
    return failure("open", path, "is a directory");
  } else if (truncate) {
    found->second.data.clear();
  }
  return std::unique_ptr<File>(std::make_unique<FakeFile>(*this, path, append));
}

Result<std::unique_ptr<File>> FakePlatform::openRead(const std::string& path) {
  return open("openread", path, false, false, false, 0);
}

Result<std::unique_ptr<File>> FakePlatform::openAppend(const std::string& path, unsigned perm) {
  return open("openappend", path, true, false, true, perm);
}

Result<std::unique_ptr<File>> FakePlatform::createReadWrite(const std::string& path, unsigned perm) {
  return open("create", path, true, true, false, perm);
}

Result<PathKind> FakePlatform::query(const std::string& path) {
  if (auto e = enter("stat", path)) return *e;
  const auto found = nodes.find(path);
  if (found == nodes.end()) return missing("stat", path);
  return found->second.kind;
}

Status FakePlatform::removeFile(const std::string& path) {
  if (auto e = enter("remove", path)) return *e;
  const auto found = nodes.find(path);
  if (found == nodes.end()) return missing("remove", path);
  if (found->second.kind == PathKind::directory) return failure("remove", path, "is a directory");
  nodes.erase(found);
  return {};
}

// An absent path is a success, and a plain file is removed as well.
Status FakePlatform::removeTree(const std::string& path) {
  if (auto e = enter("removetree", path)) return *e;
  std::erase_if(nodes, [&](const auto& node) { return node.first == path || below(node.first, path); });
  return {};
}

Status FakePlatform::rename(const std::string& from, const std::string& to) {
  // Recorded under the source name alone, so a test that wants a rename to fail must name the old
  // path.
  if (auto e = enter("rename", from)) return *e;
  const auto source = nodes.find(from);
  if (source == nodes.end()) return missing("rename", from + " " + to);
  if (auto e = needParent("rename", to)) return *e;
  const auto target = nodes.find(to);
  if (target != nodes.end() && target->second.kind == PathKind::directory) {
    return failure("rename", from + " " + to, "file exists");
  }
  // The nodes are collected apart so that the walk does not meet entries it has just inserted.
  // Renaming "/a" to "/b" carries "/a/x" along as "/b/x", and a plain file at the target is
  // replaced.
  std::map<std::string, Node> moved;
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (it->first == from || below(it->first, from)) {
      moved.emplace(to + it->first.substr(from.size()), std::move(it->second));
      it = nodes.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, node] : moved) nodes[path] = std::move(node);
  return {};
}

int FakePlatform::message(const std::string& text, const std::string& caption, unsigned flags) {
  calls.push_back("message " + caption);
  boxes.push_back({text, caption, flags});
  // Answers are used up from the front, so a test queues them in the order the boxes appear.
  if (!answers.empty()) {
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  return (flags & 0x0f) == 4 ? kIdYes : kIdOk;
}

std::string FakePlatform::environment(const std::string& name) {
  const auto found = variables.find(name);
  return found == variables.end() ? "" : found->second;
}

Result<std::string> FakePlatform::ownExecutable() {
  if (auto e = enter("exe", executable)) return *e;
  return executable;
}

Status FakePlatform::run(const std::string& program, const std::vector<std::string>& arguments, bool detached) {
  if (auto e = enter(detached ? "start" : "run", program)) return *e;
  // Recorded before the runner decides, so a run that fails there is still listed; one stopped by
  // the fault hook is not. Without a runner each run succeeds.
  runs.push_back({program, arguments, detached});
  return runner ? runner(runs.back()) : Status{};
}

Status FakePlatform::runHidden(const std::string& program, const std::vector<std::string>& arguments) {
  return run(program, arguments, false);
}

Status FakePlatform::startDetached(const std::string& program, const std::vector<std::string>& arguments) {
  return run(program, arguments, true);
}

}  // namespace nivra::testing

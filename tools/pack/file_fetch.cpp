/*
 * Runs several downloads at once on one thread with libcurl's multi interface. Each job waits in a
 * queue with the index of the address to try next; a free slot turns it into a Transfer, which the
 * callbacks fill with the status line and the body. When a transfer ends, its outcome gives the
 * data to the job, queues the job's next address, or reports the job without data. Jobs are held
 * by reference and pointer, so their vector must not be resized before fetchAll returns.
 */
#include "file_fetch.h"

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>

#include "curl_https.h"

namespace nivra::pack {
namespace {

// A host that takes no connection fails at the connect bound; one that
// stops sending for the stall bound fails there, whatever the file's size.
constexpr long kConnectSeconds = 10;
constexpr long kStallSeconds = 20;

struct Transfer {
  Transfer(FetchJob& job, std::size_t address) : job(job), address(address) {}
  FetchJob& job;
  std::size_t address;
  CURL* easy = nullptr;
  std::string body;
  bool overLimit = false;
  std::string statusLine;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    // Each answer of a redirect chain has its own status line, so the last one seen is kept.
    if (std::string status = statusLineOf({data, size * count}); !status.empty()) static_cast<Transfer*>(self)->statusLine = status;
    return size * count;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    // A count other than bytes makes libcurl stop the transfer; outcome works out the reason
    // later.
    return appendBody(t.easy, t.body, data, bytes, t.job.limit, t.overLimit) ? bytes : CURL_WRITEFUNC_ERROR;
  }
};

// Makes t's handle and adds it to multi. libcurl keeps the address of t for the callbacks, so t
// must stay in place until the handle is removed.
CURL* startTransfer(CURLM* multi, Transfer& t) {
  t.easy = curl_easy_init();
  if (t.easy == nullptr) throw std::runtime_error("libcurl no disponible");
  CURL* e = t.easy;
  setHttpsGet(e, t.job.addresses[t.address]);
  // github.com answers a release download with a redirect to its storage;
  // only https is followed, and the bytes are checked by digest wherever
  // they came from.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "nivra-pack");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (curl_multi_add_handle(multi, e) != CURLM_OK) {
    curl_easy_cleanup(e);
    throw std::runtime_error("libcurl fallo");
  }
  return e;
}

// Why an answer is no good, or empty when it is the file.
std::string outcome(Transfer& t, CURLcode result) {
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  // The limit and the status are tested before result, because a refusal by onBody ends in a write
  // error that would hide them.
  if (t.overLimit) return "mas de " + std::to_string(t.job.limit) + " bytes";
  // A code of 0 means that no answer came, which is left to the tests of result below.
  if (code != 0 && code != 200) return t.statusLine.empty() ? "HTTP " + std::to_string(code) : t.statusLine;
  if (result == CURLE_OPERATION_TIMEDOUT) return "sin datos durante " + std::to_string(kStallSeconds) + " s";
  if (result != CURLE_OK) return curl_easy_strerror(result);
  return t.job.check ? t.job.check(t.body) : std::string();
}

}  // namespace

void fetchAll(std::vector<FetchJob>& jobs, int parallel, const std::function<void(FetchJob&)>& done) {
  initCurl();
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) throw std::runtime_error("libcurl no disponible");
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(parallel));
  std::deque<std::pair<FetchJob*, std::size_t>> waiting;
  for (FetchJob& job : jobs) {
    if (job.addresses.empty()) {
      // A job without addresses is reported at once, with no data and no failures.
      done(job);
    } else {
      waiting.emplace_back(&job, 0);
    }
  }
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  try {
    while (!waiting.empty() || !running.empty()) {
      while (!waiting.empty() && running.size() < static_cast<std::size_t>(parallel)) {
        // On the heap, so that moving the pointer into running leaves the address given to libcurl
        // valid.
        auto t = std::make_unique<Transfer>(*waiting.front().first, waiting.front().second);
        waiting.pop_front();
        CURL* easy = startTransfer(multi, *t);
        running.emplace(easy, std::move(t));
      }
      int active = 0;
      if (curl_multi_perform(multi, &active) != CURLM_OK) throw std::runtime_error("libcurl fallo");
      bool finished = false;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        std::unique_ptr<Transfer> t = std::move(found->second);
        running.erase(found);
        finished = true;
        // Taken first, since removing the handle invalidates message and the clean-up frees what
        // outcome asks the handle for.
        const std::string why = outcome(*t, message->data.result);
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        FetchJob& job = t->job;
        if (why.empty()) {
          job.data = std::move(t->body);
          done(job);
        } else {
          job.failures.push_back(job.addresses[t->address] + ": " + why);
          // The next address goes first in the queue: a file that failed
          // once does not wait behind every other file.
          if (t->address + 1 < job.addresses.size()) {
            // With 3 addresses, a failure at index 1 queues index 2, and a failure there ends the
            // job.
            waiting.emplace_front(&job, t->address + 1);
          } else {
            done(job);
          }
        }
      }
      // Skipped after a finish, so that a freed slot is filled at once; otherwise it sleeps until
      // there is activity or a second has passed.
      if (!finished) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  } catch (...) {
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    throw;
  }
  curl_multi_cleanup(multi);
}

}  // namespace nivra::pack

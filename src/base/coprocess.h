// A long-lived child that answers requests over its standard input and output, for git's batch
// modes (one process for a thousand questions instead of a thousand processes). Standard error
// goes to /dev/null. Writes never raise SIGPIPE: a child that died reads as an error. Dropping
// the object kills the child if it still runs and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace process {

class Coprocess {
public:
    // argv[0] without '/' is looked up in PATH of the resulting environment.
    static base::Result<Coprocess> start(const std::vector<std::string>& argv,
                                         const std::vector<EnvChange>& env);
    Coprocess(Coprocess&& other) noexcept;
    Coprocess& operator=(Coprocess&&) = delete;
    Coprocess(const Coprocess&) = delete;
    ~Coprocess();

    // Writes all of `data` to the child's input. Fails when the child closed it or `limit` passed.
    base::Status write(std::string_view data, std::chrono::milliseconds limit);
    // Appends what the child printed to `to`, waiting up to `limit` for at least one byte. Fails
    // on end of output (the child ended) or when nothing came in time ("timed-out").
    base::Status read_some(std::string& to, std::chrono::milliseconds limit);

private:
    Coprocess(pid_t pid, base::UniqueFd in, base::UniqueFd out) : m_pid(pid), m_in(std::move(in)), m_out(std::move(out)) {}
    pid_t m_pid = -1;
    base::UniqueFd m_in;
    base::UniqueFd m_out;
};

}  // namespace process

// Running part of a test in a child process of its own: for work that must
// not touch the test program (a lowered address-space cap, a dropped user
// id, a mount namespace) or that needs a fresh process (its peak memory).
//
//   const std::optional<std::string> said = RunInChild([] { return Probe(); });
//   ASSERT_TRUE(said);
#pragma once

#include <functional>
#include <optional>
#include <string>

// Forks, runs `body` in the child and returns the text it returned, once the
// child has ended.  An exception out of `body` comes back as "error: " and
// its message.  Empty when no child could be started or it did not end by
// itself (killed, or cut short by the cap it ran under).
std::optional<std::string> RunInChild(const std::function<std::string()>& body);

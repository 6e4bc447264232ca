#pragma once
// Runs a coroutine to its end on an io_context of the test's own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>

#include "platform/Async.h"

template <class T>
T block(platform::Async<T> work) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    if (e) error = e;
    else result.emplace(std::move(value));
    guard.reset();
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

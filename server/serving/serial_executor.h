#pragma once
// Runs a connection's work one task at a time, in the order given, on the worker threads. A thread
// that brings work while nothing runs may run it itself (run_or_post): the handler's thread then
// writes its reply without waking a worker thread. What queues up meanwhile goes to the worker
// threads, so such a thread runs one task of the connection's, never a backlog.

#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "helpers/runtime/task.h"

namespace tvk::serving {

class SerialExecutor : public std::enable_shared_from_this<SerialExecutor> {
 public:
  explicit SerialExecutor(asio::any_io_executor workers) : workers_(std::move(workers)) {}

  // Runs `task` later on a worker thread, after what is queued.
  void post(runtime::Task task);
  // Runs `task` now on the calling thread when nothing of the executor runs or waits, else as post
  // does. The caller must hold no lock that the executor's tasks take.
  void run_or_post(runtime::Task task);
  // Whether the calling thread is running one of the executor's tasks now.
  bool running_in_this_thread() const;

 private:
  class Drain;
  // Hands the queued tasks to the worker threads.
  void schedule(bool continuation);
  // On a worker thread: runs what is queued, then gives the thread back.
  void drain();
  // The worker threads are gone before a drain ran: the queued tasks are dropped, so that what
  // they hold (often the connection, which holds this executor) goes as well.
  void abandon();
  // After a task: idle again, or the rest handed to the worker threads.
  void end_turn(std::unique_lock<std::mutex>& lock);

  const asio::any_io_executor workers_;
  std::mutex mu_;
  std::vector<runtime::Task> queue_;  // not a deque, which holds 576 bytes even when empty
  bool running_ = false;              // a thread runs tasks, or a drain is on its way to the worker threads
};

}  // namespace tvk::serving

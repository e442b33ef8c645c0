#include "server/http2/server_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

namespace tvk::http2 {

struct ServerSession::Stream {
  RequestHead head;
  Headers trailers;
  std::size_t header_bytes = 0;
  bool too_large = false;
  bool head_done = false;
  std::shared_ptr<StreamListener> listener;
  std::shared_ptr<ResponseBody> body;
};

namespace {

std::vector<nghttp2_nv> to_nv(const Headers& headers) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(headers.size());
  for (const Header& h : headers) {
    nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(h.name.data())),
                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(h.value.data())), h.name.size(), h.value.size(),
                  NGHTTP2_NV_FLAG_NONE});
  }
  return nv;
}

std::string_view view(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// As many resets wait for a client that does not read as nghttp2 lets acks of PING and SETTINGS wait.
constexpr std::size_t max_queued_closed_stream_resets = 1000;
// The streams the server reset lately that are remembered, for the DATA the peer sent meanwhile.
constexpr std::size_t remembered_server_resets = 1024;

// Marks the connection as reading its peer's input for as long as it does, whichever way it ends.
class ReadingInput {
 public:
  explicit ReadingInput(ConnectionWindow& window) : window_(window) { window_.set_reading_input(true); }
  ~ReadingInput() { window_.set_reading_input(false); }
  ReadingInput(const ReadingInput&) = delete;
  ReadingInput& operator=(const ReadingInput&) = delete;

 private:
  ConnectionWindow& window_;
};

}  // namespace

struct Callbacks {
  static ServerSession& self(void* user_data) { return *static_cast<ServerSession*>(user_data); }

  static ServerSession::Stream* stream(ServerSession& s, std::int32_t id) {
    auto it = s.streams_.find(id);
    return it == s.streams_.end() ? nullptr : it->second.get();
  }

  // Ends the connection with a GOAWAY of `code`; the callback returns what this returns.
  static int connection_error(nghttp2_session* ng, ServerSession& session, std::uint32_t code, const char* reason) {
    session.failure_ = reason;  // over what nghttp2 told of a stream's error before
    nghttp2_session_terminate_session(ng, code);
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  // RFC 9113 §5.1.1: a client's stream id at or below the highest it used is closed unless the
  // stream is open. nghttp2 keeps no closed streams here, and a PRIORITY frame can leave it an idle
  // entry for one.
  static bool is_closed(nghttp2_session* ng, std::int32_t id) {
    if (id % 2 == 0 || id > nghttp2_session_get_last_proc_stream_id(ng)) return false;
    nghttp2_stream* known = nghttp2_session_find_stream(ng, id);
    return !known || nghttp2_stream_get_state(known) == NGHTTP2_STREAM_STATE_IDLE;
  }

  // RFC 9113 §6.1: DATA on a closed stream is a stream error of STREAM_CLOSED. nghttp2 counts such
  // DATA in the connection window but answers nothing for a stream it no longer knows. False when
  // the connection ends instead.
  static bool on_data_head(ServerSession& session, std::int32_t id) {
    nghttp2_session* ng = session.session_;
    if (!nghttp2_session_want_read(ng) || !is_closed(ng, id)) return true;
    // RFC 9113 §5.4.2: what the peer sent before it heard of the server's reset is ignored.
    const auto& ours = session.reset_by_server_;
    if (std::find(ours.begin(), ours.end(), id) != ours.end()) return true;
    if (session.closed_stream_resets_queued_ >= max_queued_closed_stream_resets) {
      connection_error(ng, session, NGHTTP2_ENHANCE_YOUR_CALM, "DATA on closed streams: the resets are not read");
      return false;
    }
    if (nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, id, NGHTTP2_STREAM_CLOSED) == 0)
      ++session.closed_stream_resets_queued_;
    return true;
  }

  // nghttp2 ignores HEADERS on a stream id that the client skipped or that it no longer remembers,
  // and it resets (instead of ending the connection) a stream whose window a new initial window
  // size lifts above the maximum.
  static int on_begin_frame(nghttp2_session* ng, const nghttp2_frame_hd* hd, void* user_data) {
    ServerSession& session = self(user_data);
    // A new stream's id is above every one the client used before.
    if (hd->type == NGHTTP2_HEADERS && is_closed(ng, hd->stream_id))
      return connection_error(ng, session, NGHTTP2_PROTOCOL_ERROR, "HEADERS: stream id below one already used");
    // What the peer's frames made the server owe it, and it does not take.
    if (nghttp2_session_get_outbound_queue_size(ng) > max_queued_frames)
      return connection_error(ng, session, NGHTTP2_ENHANCE_YOUR_CALM, "the peer leaves too many frames untaken");
    if (hd->type == NGHTTP2_SETTINGS && !(hd->flags & NGHTTP2_FLAG_ACK)) {
      session.peer_initial_window_ = nghttp2_session_get_remote_settings(ng, NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE);
      session.largest_stream_window_ = 0;
      for (const auto& [id, s] : session.streams_) {
        session.largest_stream_window_ =
            std::max(session.largest_stream_window_, nghttp2_session_get_stream_remote_window_size(ng, id));
      }
    }
    return 0;
  }

  // RFC 9113 §6.9.2: a SETTINGS_INITIAL_WINDOW_SIZE that lifts any window above 2^31-1 is a
  // connection error. Each value moves every stream's window by its distance from the value before
  // the frame (the windows as they stood when the frame began).
  static int check_initial_window(nghttp2_session* ng, ServerSession& session, const nghttp2_settings& settings) {
    for (std::size_t i = 0; i < settings.niv; ++i) {
      if (settings.iv[i].settings_id != NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE) continue;
      const std::int64_t lifted = std::int64_t(session.largest_stream_window_) + settings.iv[i].value -
                                  std::int64_t(session.peer_initial_window_);
      if (lifted > NGHTTP2_MAX_WINDOW_SIZE)
        return connection_error(ng, session, NGHTTP2_FLOW_CONTROL_ERROR,
                                "SETTINGS: initial window size lifts a stream window above the maximum");
    }
    return 0;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    self(user_data).streams_.emplace(frame->hd.stream_id, std::make_unique<ServerSession::Stream>());
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    ServerSession::Stream* s = stream(self(user_data), frame->hd.stream_id);
    if (!s) return 0;
    // The header list counts as HTTP/2 counts it: name, value and 32 bytes per field.
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > max_header_list_size) s->too_large = true;
    if (s->too_large) return 0;
    const auto n = view(name, namelen);
    const auto v = view(value, valuelen);
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
      s->trailers.push_back({std::string(n), std::string(v)});
    } else if (n == ":method") {
      s->head.method = v;
    } else if (n == ":scheme") {
      s->head.scheme = v;
    } else if (n == ":authority") {
      s->head.authority = v;
    } else if (n == ":path") {
      s->head.path = v;
    } else if (!n.empty() && n[0] != ':') {
      if (n == "host" && s->head.authority.empty()) s->head.authority = v;
      s->head.headers.push_back({std::string(n), std::string(v)});
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session* ng, const nghttp2_frame* frame, void* user_data) {
    ServerSession& session = self(user_data);
    if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)) {
      if (const int failed = check_initial_window(ng, session, frame->settings)) return failed;
      for (auto& [id, s] : session.streams_) note_stream_window(ng, *s, id);  // a new initial window moves them all
      return 0;
    }
    if (frame->hd.type == NGHTTP2_WINDOW_UPDATE && frame->hd.stream_id != 0) {
      if (ServerSession::Stream* s = stream(session, frame->hd.stream_id))
        note_stream_window(ng, *s, frame->hd.stream_id);
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    const std::int32_t id = frame->hd.stream_id;
    ServerSession::Stream* s = stream(session, id);
    if (!s) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && !s->head_done) {
      s->head_done = true;
      if (s->too_large) {
        session.respond_headers_only(id, {{":status", "431"}});
        return 0;
      }
      s->listener = session.application_.on_request(session, id, std::move(s->head));
      s = stream(session, id);  // the application may have answered and the stream may be gone
      if (!s) return 0;
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && s->listener) {
      auto listener = s->listener;
      listener->on_end(std::move(s->trailers));
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                           void* user_data) {
    ServerSession::Stream* s = stream(self(user_data), id);
    if (s && s->listener) {
      auto listener = s->listener;
      listener->on_data(view(data, len));
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user_data) {
    ServerSession& session = self(user_data);
    auto it = session.streams_.find(id);
    if (it == session.streams_.end()) return 0;
    std::unique_ptr<ServerSession::Stream> s = std::move(it->second);
    session.streams_.erase(it);
    // The listener first: a producer whose next write fails finds its call already ended.
    if (s->listener) s->listener->on_close(error_code);
    if (s->body) s->body->mark_gone();
    return 0;
  }

  static int on_error(nghttp2_session*, int, const char* msg, std::size_t len, void* user_data) {
    ServerSession& session = self(user_data);
    if (!session.failure_) session.failure_ = std::string(msg, len);
    return 0;
  }

  // Whether the client's window for the stream holds its body back now.
  static void note_stream_window(nghttp2_session* ng, ServerSession::Stream& s, std::int32_t id) {
    if (s.body) s.body->set_window_shut(nghttp2_session_get_stream_remote_window_size(ng, id) <= 0);
  }

  static int on_frame_send(nghttp2_session* ng, const nghttp2_frame* frame, void* user_data) {
    ServerSession& session = self(user_data);
    const std::int32_t id = frame->hd.stream_id;
    if (frame->hd.type == NGHTTP2_DATA) {
      if (frame->hd.length > 0) session.window_->note_taken();
      if (ServerSession::Stream* s = stream(session, id)) note_stream_window(ng, *s, id);
    }
    // RFC 9113 §8.1: an answer complete before its request is followed by RST_STREAM NO_ERROR, so
    // that the stream holds nothing more while the client goes on sending, or never ends it.
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) && nghttp2_session_get_stream_remote_close(ng, id) == 0)
      nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    if (frame->hd.type == NGHTTP2_RST_STREAM && frame->rst_stream.error_code != NGHTTP2_STREAM_CLOSED)
      session.remember_server_reset(frame->hd.stream_id);
    // nghttp2's own resets are for streams it still has open.
    if (frame->hd.type == NGHTTP2_RST_STREAM && frame->rst_stream.error_code == NGHTTP2_STREAM_CLOSED &&
        session.closed_stream_resets_queued_ > 0 && is_closed(ng, frame->hd.stream_id))
      --session.closed_stream_resets_queued_;
    if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR && !session.failure_) {
      session.failure_ = std::string("connection error: ") + nghttp2_http2_strerror(frame->goaway.error_code);
    }
    return 0;
  }

  static ssize_t read_body(nghttp2_session* ng, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* body = static_cast<ResponseBody*>(source->ptr);
    ResponseBody::Taken t = body->take(reinterpret_cast<char*>(buf), length);
    if (t.deferred) return NGHTTP2_ERR_DEFERRED;
    if (t.end) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!t.trailers.empty()) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        auto nv = to_nv(t.trailers);
        if (nghttp2_submit_trailer(ng, id, nv.data(), nv.size()) != 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
    }
    return static_cast<ssize_t>(t.size);
  }
};

ServerSession::ServerSession(Application& application, std::shared_ptr<SessionExecutor> executor)
    : application_(application), executor_(std::move(executor)) {
  nghttp2_session_callbacks* cb = nullptr;
  nghttp2_session_callbacks_new(&cb);
  nghttp2_session_callbacks_set_on_begin_frame_callback(cb, &Callbacks::on_begin_frame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cb, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, &Callbacks::on_stream_close);
  nghttp2_session_callbacks_set_error_callback2(
      cb, [](nghttp2_session* s, int code, const char* msg, std::size_t len, void* ud) {
        return Callbacks::on_error(s, code, msg, len, ud);
      });
  nghttp2_session_callbacks_set_on_frame_send_callback(cb, &Callbacks::on_frame_send);
  // Without a stream limit nghttp2 keeps every closed stream for the priority tree: about 270 bytes
  // per call, for as long as the connection lives.
  nghttp2_option* options = nullptr;
  nghttp2_option_new(&options);
  nghttp2_option_set_no_closed_streams(options, 1);
  nghttp2_session_server_new2(&session_, cb, this, options);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(cb);

  // No stream limit is advertised; no pings are sent.
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initial_window_size},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, max_frame_size},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, max_header_list_size},
  };
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, initial_window_size);
}

ServerSession::~ServerSession() {
  // The listeners hear of the end of their streams; the bodies refuse further writes.
  auto streams = std::move(streams_);
  for (auto& [id, s] : streams) {
    if (s->listener) s->listener->on_close(NGHTTP2_CANCEL);
    if (s->body) s->body->mark_gone();
  }
  nghttp2_session_del(session_);
}

Result<void> ServerSession::receive(std::string_view bytes) {
  assert(executor_->is_current());
  ReadingInput reading(*window_);
  // nghttp2 tells nothing of the DATA it drops, so the frames are followed here. It reads a frame
  // once its head is complete: what comes before the last byte of a DATA frame's head goes to it
  // first, and the stream is judged as the frame finds it.
  std::size_t fed = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (preface_left_ > 0 || payload_left_ > 0) {
      std::size_t& skipped = preface_left_ > 0 ? preface_left_ : payload_left_;
      const std::size_t n = std::min(skipped, bytes.size() - at);
      skipped -= n;
      at += n;
      continue;
    }
    frame_head_[frame_head_size_++] = static_cast<std::uint8_t>(bytes[at]);
    if (frame_head_size_ == frame_head_.size()) {
      frame_head_size_ = 0;
      payload_left_ = std::size_t(frame_head_[0]) << 16 | std::size_t(frame_head_[1]) << 8 | frame_head_[2];
      if (frame_head_[3] == NGHTTP2_DATA) {
        if (auto r = feed(bytes.substr(fed, at - fed)); !r) return r;
        fed = at;
        const std::int32_t id = (std::int32_t(frame_head_[5] & 0x7f) << 24) | (std::int32_t(frame_head_[6]) << 16) |
                                (std::int32_t(frame_head_[7]) << 8) | std::int32_t(frame_head_[8]);
        if (!Callbacks::on_data_head(*this, id)) return unexpected(Error::plain(*failure_));
      }
    }
    ++at;
  }
  auto fed_rest = feed(bytes.substr(fed));
  note_window();  // a WINDOW_UPDATE or SETTINGS may have opened it
  note_owed();
  if (fed_rest && nghttp2_session_want_read(session_)) application_.on_input_end(*this);
  return fed_rest;
}

Result<void> ServerSession::feed(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto n = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (n < 0) {
    const std::string text = nghttp2_strerror(static_cast<int>(n));
    if (!failure_) failure_ = text;
    return unexpected(Error::plain(*failure_));
  }
  return {};
}

Result<void> ServerSession::send(std::string& out, std::size_t limit) {
  assert(executor_->is_current());
  while (out.size() < limit) {
    const std::uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return unexpected(Error::plain(nghttp2_strerror(static_cast<int>(n))));
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    unwritten_ += static_cast<std::size_t>(n);
  }
  note_window();
  note_owed();
  return {};
}

void ServerSession::written(std::size_t n) {
  assert(executor_->is_current());
  unwritten_ -= std::min(unwritten_, n);
  note_owed();
}

void ServerSession::note_socket(bool waits, bool taken) {
  assert(executor_->is_current());
  window_->note_socket(waits, taken);
  note_holding_back();
}

void ServerSession::note_holding_back() {
  const bool holds_back = window_->holds_back();
  if (holds_back == peer_holds_back_) return;
  peer_holds_back_ = holds_back;
  application_.on_peer_holds_back(*this, holds_back);
}

std::size_t ServerSession::owed_bytes() const {
  return unwritten_ + nghttp2_session_get_outbound_queue_size(session_) * queued_frame_bytes;
}

void ServerSession::note_owed() {
  const std::size_t owed = owed_bytes();
  if (owed > max_owed_bytes) {
    reading_paused_ = true;
  } else if (owed <= max_owed_bytes / 2) {
    reading_paused_ = false;
  }
}

void ServerSession::remember_server_reset(std::int32_t stream_id) {
  if (reset_by_server_.size() < remembered_server_resets) {
    reset_by_server_.push_back(stream_id);
  } else {
    reset_by_server_[next_reset_slot_] = stream_id;
    next_reset_slot_ = (next_reset_slot_ + 1) % remembered_server_resets;
  }
}

void ServerSession::note_window() {
  window_->set_used_up(nghttp2_session_get_remote_window_size(session_) <= 0);
  note_holding_back();
}

bool ServerSession::wants_read() const { return nghttp2_session_want_read(session_) != 0; }
bool ServerSession::wants_write() const { return nghttp2_session_want_write(session_) != 0; }

void ServerSession::respond(std::int32_t stream_id, const Headers& headers, std::shared_ptr<ResponseBody> body) {
  assert(executor_->is_current());
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) {
    body->mark_gone();
    return;
  }
  it->second->body = body;
  Callbacks::note_stream_window(session_, *it->second, stream_id);
  nghttp2_data_provider provider{};
  provider.source.ptr = body.get();
  provider.read_callback = &Callbacks::read_body;
  auto nv = to_nv(headers);
  if (nghttp2_submit_response(session_, stream_id, nv.data(), nv.size(), &provider) != 0) body->mark_gone();
}

void ServerSession::respond_headers_only(std::int32_t stream_id, const Headers& headers) {
  assert(executor_->is_current());
  if (!streams_.contains(stream_id)) return;
  auto nv = to_nv(headers);
  nghttp2_submit_response(session_, stream_id, nv.data(), nv.size(), nullptr);
}

void ServerSession::resume(std::int32_t stream_id) {
  assert(executor_->is_current());
  if (streams_.contains(stream_id)) nghttp2_session_resume_data(session_, stream_id);
}

void ServerSession::reset(std::int32_t stream_id, std::uint32_t error_code) {
  assert(executor_->is_current());
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  // The stream is over for the application now, though a client that does not read may keep the
  // reset from going out for a while: its listener hears of the close, and its body is freed.
  Stream& s = *it->second;
  if (auto listener = std::move(s.listener)) listener->on_close(error_code);
  if (s.body) s.body->mark_gone();
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, error_code);
}

}  // namespace tvk::http2

// A loopback stand-in for the built-in service: sign-in by code, sessions, the account record,
// identities, plans, quotes, orders that get paid after a number of polls, and transcription.
// It keeps every request (method, path, headers, body) through the HTTP server beneath it, so a
// test can say what was and what was not sent.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.hpp"

namespace fakes {

class FakeService {
 public:
  using Json = nlohmann::ordered_json;

  FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>/v1": what the application's base address override takes.
  std::string base_url() const;

  // --- what it accepts and answers (all may be changed between requests) ---
  // The codes that sign in or confirm an identity; "123456" unless changed.
  void accept_codes(std::set<std::string> codes);
  // The token the next sign-in hands out; "session-<n>" (n counting sign-ins) unless set.
  void issue_token(std::string token);
  // A token the service knows as signed in, without a sign-in through it.
  void add_session(std::string token);
  // Ends a session at the service: its next request answers 401 "unauthorized".
  void revoke(const std::string& token);
  // How many polls of GET /orders/{id} an order stays "pending"; the poll after them and every
  // later one answer "paid". 2 unless changed.
  void paid_after(int polls);
  // The text that /audio/transcriptions answers.
  void transcript(std::string text);
  // The account record's identities; a sign-in with an identity sets it.
  void identities(std::optional<std::string> phone, std::optional<std::string> email);

  // --- failures ---
  // Every request whose method and path are these answers `reply` instead, until cleared.
  void answer(const std::string& method, const std::string& path, ScriptedReply reply);
  void clear_answers();
  // The next request, whatever it is, answers `reply` (once).
  void answer_next(ScriptedReply reply);
  // The service's error answer: {"error": {"code", "message"}} with that status.
  static ScriptedReply error(int status, std::string code, std::string message);

  // --- what it saw ---
  std::vector<SeenRequest> requests() const { return server_.requests(); }
  // The requests to one path (below "/v1"), such as "/auth/code".
  std::vector<SeenRequest> requests_to(const std::string& path) const;
  // How many times GET /orders/{id} asked for the order; 0 for an order it never made.
  int polls(const std::string& order_id) const;

 private:
  struct Order {
    Json record;
    int polls = 0;
  };

  ScriptedReply route(const SeenRequest& request);
  ScriptedReply route_signed_in(const SeenRequest& request, const std::string& path,
                                const std::string& token);
  std::optional<std::string> session_of(const SeenRequest& request) const;
  Json account_record() const;
  Json catalogue() const;

  mutable std::mutex mutex_;  // guards every member below the server
  std::set<std::string> codes_{"123456"};
  std::optional<std::string> next_token_;
  int sign_ins_ = 0;
  std::set<std::string> sessions_;
  int paid_after_ = 2;
  std::string transcript_ = "Hello from the service.";
  std::optional<std::string> phone_;
  std::optional<std::string> email_;
  std::string plan_id_ = "free";
  std::map<std::string, ScriptedReply> answers_;  // by "METHOD /path"
  std::map<std::string, Order> orders_;
  int next_order_ = 1;

  // Last: it stops answering (and calling route) before the state above goes away.
  FakeHttpServer server_;
};

}  // namespace fakes

// A local provider at a loopback address as the default, so that a dictation start needs no
// session and would record.
#pragma once

#include <gtest/gtest.h>

#include "db/providers.hpp"
#include "db/settings.hpp"
#include "fakes/test_app.hpp"

namespace fakes {

inline void use_loopback_provider(TestApp& t) {
  auto& db = t.app.state->db;
  auto provider = db::providers::insert(
      db, {"whisper-cpp", "Local", "http://127.0.0.1:9", "", "base", nullptr});
  ASSERT_TRUE(provider);
  auto settings = db::settings::load(db).value();
  settings.default_transcription_provider_id = provider->id;
  ASSERT_TRUE(db::settings::save(db, settings));
}

}  // namespace fakes

// Caption text normalisation and the transcript readers.
#include "local_analysis/transcript.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

// Runs of white space, Unicode blanks included, shrink to one plain space, the ends are trimmed,
// and a space before closing punctuation is dropped. "wait ... what" therefore loses the space
// before the dots but keeps the one after.
TEST(NormalizeTranscriptText, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"blanks and punctuation", "  Hello ,  world !  ", "Hello, world!"},
      {"tab and line feed", "one\ttwo\nthree", "one two three"},
      {"white space only", " \t\r\n ", ""},
      {"ellipsis", "wait ... what", "wait... what"},
      {"question and bang", "why ?!", "why?!"},
      {"no-break space", "a\u00a0b", "a b"},
      {"ideographic space and U+2028", "a\u3000b\u2028c", "a b c"},
      {"colon and semicolon", "a : b ; c", "a: b; c"},
      {"other characters stay", "¿qué ?", "¿qué?"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_transcript_text(c.in), c.out);
  }
}

TEST(TranscriptReaders, DurationAndForms) {
  EXPECT_EQ(transcript_without_audio().dump(), R"({"segments":[],"text":""})");
  EXPECT_EQ(transcript_without_speech(2.5).dump(), R"({"chunks":[],"duration":2.5,"segments":[],"text":""})");
  // With neither a duration nor a segment to measure there is no value, rather than zero.
  EXPECT_FALSE(transcript_duration_seconds(transcript_without_audio()));
  // An explicit duration wins over the segment end of 9, and a whole number is accepted.
  EXPECT_EQ(transcript_duration_seconds(json::Value::parse(R"({"duration":3,"segments":[{"end":9}]})")), 3.0);
  // Without a duration the largest numeric end is used: the string "9" is skipped, and 4.5 beats
  // the later 2.
  EXPECT_EQ(transcript_duration_seconds(json::Value::parse(R"({"segments":[{"end":4.5},{"end":"9"},{"end":2}]})")), 4.5);
  EXPECT_EQ(analysis_audio_duration_sec(44), 0.0);
  // After the 44-byte header, 64000 bytes at 2 bytes a sample and 16000 samples a second make 2.0
  // seconds.
  EXPECT_EQ(analysis_audio_duration_sec(44 + 64000), 2.0);
  EXPECT_EQ(word_text(json::Value::parse(R"({"text":"hi"})")), "hi");
  // When both keys are present, "word" is preferred to "text".
  EXPECT_EQ(word_text(json::Value::parse(R"({"word":"a","text":"b"})")), "a");
  // Numbers above 1 are capped at 1.0, while a value that is not a number gives no confidence at
  // all.
  EXPECT_EQ(segment_confidence(json::Value::parse(R"({"confidence":1.7})")), 1.0);
  EXPECT_FALSE(segment_confidence(json::Value::parse(R"({"confidence":"x"})")));
}

}  // namespace
}  // namespace qv::app

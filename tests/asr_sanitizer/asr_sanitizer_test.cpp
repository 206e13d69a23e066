/*
 * Runs the transcript cleaner over tables of inputs and expected outputs, from single strings up
 * to whole transcripts. The small helpers are called directly: the verdict on a text, the folding
 * of whitespace, the blank between two words and the collecting of texts. The larger tests hand a
 * JSON transcript to sanitize_transcript and compare either the whole result or its words and
 * times. Several feed the result back in, because cleaning has to be idempotent: a transcript that
 * has been cleaned once must come out of a second pass unchanged.
 */
#include "asr_sanitizer.h"

#include <gtest/gtest.h>

namespace qv::asr {
namespace {

// The repetition rows fix the limit at four: "ha ha ha" has three repeats and passes, "Ha ha ha
// ha" has four and fails. Letter case is ignored, and the repeats count with blanks between them
// or without, as "aaaa" shows. A text also needs at least one letter or digit, so "..." fails
// while "1 2 3" passes.
TEST(AsrSanitizer, CleanTextRules) {
  struct Case {
    const char* name;
    const char* text;
    bool clean;
  };
  const Case cases[] = {
      {"plain", "Hello world", true},
      {"blank", " \t\u3000 ", false},
      {"replacement character", "\uFFFD", false},
      {"mark left by Windows-1252", "don\u00e2\u20ac\u2122t", false},
      {"emoji read as Latin-1", "\u00f0\u0178\u02dc\u20ac yes", false},
      {"double-encoded cafe", "caf\u00c3\u00a9", false},
      {"cafe", "caf\u00e9", true},
      {"Latin-1 letters that are not UTF-8", "\u00e9t\u00e9", true},
      {"zero-width space", "a\u200bb", false},
      {"bidi override", "abc\u202e", false},
      {"private use", "x\ue000", false},
      {"byte order mark", "\ufeffhi", false},
      {"C1 control", "a\u0085b", true},  // U+0085 is whitespace: normalised away
      {"DEL", "a\x7f", false},
      {"punctuation only", "...", false},
      {"symbols only", "\u266a \u266a", false},
      {"one letter four times", "aaaa", false},
      {"laughter", "Ha ha ha ha", false},
      {"three-letter unit", "you you you you", false},
      {"two-letter unit seen once", "abab", true},
      {"only three repeats", "ha ha ha", true},
      {"two Chinese characters", "\u4f60\u597d", true},
      {"one Chinese character twelve times",
       "\u54c8\u54c8\u54c8\u54c8\u54c8\u54c8\u54c8\u54c8\u54c8\u54c8\u54c8\u54c8", false},
      {"case folded before the repeat test", "HA ha Ha hA", false},
      {"digits count", "1 2 3", true},
      {"superscript numbers are alphanumeric", "x\u00b2", true},
  };
  for (const auto& c : cases) {
    // Puts the row's name into a failure message; without it a failure would show only the shared
    // line of the EXPECT.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_clean_transcript_text(c.text), c.clean);
  }
}

// A run of mixed whitespace becomes one blank, and runs at either end vanish. Between "Hello" and
// "world" stand a blank, a no-break space, an em space and another blank, and a single blank is
// left.
TEST(AsrSanitizer, NormalisesUnicodeWhitespace) {
  EXPECT_EQ(normalize_whitespace("  Hello \u00a0\u2003 world\r\n"), "Hello world");
  EXPECT_EQ(normalize_whitespace("\u3000"), "");
  // U+200B is not whitespace: it stays (and makes the text unclean).
  EXPECT_EQ(normalize_whitespace("a\u200b b"), "a\u200b b");
}

// Each row gives a whole transcript before and after cleaning. Both sides are compared as parsed
// JSON, so the layout of the literals doesn't matter, but the order of segments and words does.
TEST(AsrSanitizer, TranscriptTable) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"segment text normalised, top text rebuilt",
       R"({"text":"Hello world","segments":[{"text":" Hello   world ","start":0}]})",
       R"({"text":"Hello world","segments":[{"text":"Hello world","start":0}]})"},
      {"replacement, repetition, punctuation and mojibake segments dropped",
       R"({"text":"x","segments":[{"text":"\ufffd"},{"text":"you you you you"},{"text":"..."},
          {"text":"caf\u00c3\u00a9"},{"text":"caf\u00e9"}]})",
       R"({"text":"caf\u00e9","segments":[{"text":"caf\u00e9"}]})"},
      {"invisible word dropped, text rebuilt from words",
       R"({"segments":[{"text":"go\u200b now","words":[{"word":"go"},{"word":"\u200b"},{"word":" now ","p":1}]}]})",
       R"({"text":"go now","segments":[{"text":"go now","words":[{"word":"go"},{"p":1,"word":"now"}]}]})"},
      {"all words dropped keeps the clean segment text",
       R"({"segments":[{"text":"fine  text","words":[{"word":"\ufffd"},7]}]})",
       R"({"text":"fine text","segments":[{"text":"fine text","words":[]}]})"},
      {"unchanged segments keep the trimmed top text",
       R"({"text":"  Top text  ","segments":[{"text":"a b"}]})",
       R"({"text":"Top text","segments":[{"text":"a b"}]})"},
      {"empty segments keep a clean top text", R"({"text":" hi ","segments":[]})",
       R"({"text":"hi","segments":[]})"},
      {"empty segments empty an unclean top text", R"({"text":"ha ha ha ha","segments":[]})",
       R"({"text":"","segments":[]})"},
      {"word key wins over text key",
       R"({"segments":[{"text":"\ufffd","words":[{"word":"yes","text":"\ufffd"},{"text":"no"}]}]})",
       R"({"text":"yes no","segments":[{"text":"yes no","words":[{"text":"\ufffd","word":"yes"},{"text":"no"}]}]})"},
      {"non-object segment dropped", R"({"segments":[3,{"text":"ok"}]})",
       R"({"text":"ok","segments":[{"text":"ok"}]})"},
      {"no segments: words rebuild an unclean text",
       R"({"text":"\ufffd","words":[{"word":"one"},{"word":"two"}]})",
       R"({"text":"one two","words":[{"word":"one"},{"word":"two"}]})"},
      {"no segments: repeated words empty everything",
       R"({"text":"","words":[{"word":"ha"},{"word":"ha"},{"word":"ha"},{"word":"ha"}]})",
       R"({"text":"","words":[]})"},
      {"null is an empty transcript", "null", R"({"text":""})"},
      // whisper-server's words are tokens: a piece without a leading blank
      // continues the word before it, punctuation included.
      {"tokens joined into words when a piece is dropped",
       R"({"segments":[{"text":" he's knocked, rotating​. let's go.","words":[
          {"word":" he","start":0.0,"end":0.2,"probability":0.9},{"word":"'s","start":0.2,"end":0.3,"probability":0.6},
          {"word":" knocked","start":0.3,"end":0.7},{"word":",","start":0.7,"end":0.7},
          {"word":" rot","start":0.8,"end":1.0},{"word":"ating","start":1.0,"end":1.3},{"word":"​"},
          {"word":".","start":1.3,"end":1.3},{"word":" let"},{"word":"'s"},{"word":" go"},{"word":"."}]}]})",
       R"({"text":"he's knocked, rotating. let's go.","segments":[{"text":"he's knocked, rotating. let's go.",
          "words":[{"word":"he's","start":0.0,"end":0.3,"probability":0.6},{"word":"knocked,","start":0.3,"end":0.7},
          {"word":"rotating.","start":0.8,"end":1.3},{"word":"let's"},{"word":"go."}]}]})"},
      {"tokens all kept: the server's text stays",
       R"({"text":" Let's go.","segments":[{"text":" Let's go.","words":[{"word":" Let"},{"word":"'s"},{"word":" go"},
          {"word":"."}]}]})",
       R"({"text":"Let's go.","segments":[{"text":"Let's go.","words":[{"word":"Let's"},{"word":"go."}]}]})"},
      {"no segments: tokens rebuild an unclean text",
       R"({"text":" it's�","words":[{"word":" it"},{"word":"'s"},{"word":"�"}]})",
       R"({"text":"it's","words":[{"word":"it's"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Json::parse throws on malformed text, so a typing slip in a row fails the test instead of
    // passing as an empty transcript. The row "null" parses to a JSON null, which is a valid input
    // here.
    const Json input = Json::parse(c.input);
    const Json once = sanitize_transcript(input);
    EXPECT_EQ(once, Json::parse(c.expected)) << once.dump();
    // Sanitizing twice changes nothing.
    EXPECT_EQ(sanitize_transcript(once), once);
  }
}

// whisper-server's tokens as words, token i from i/10 s to (i+1)/10 s: the
// words they join into (text, first and last token), and the segment text.
TEST(AsrSanitizer, TokensJoinIntoWordsOfTheirScript) {
  // A word expected after joining. first and last are inclusive indices into the row's tokens, so
  // a word made of a single token has both equal.
  struct Word {
    const char* text;
    int first;
    int last;
  };
  struct Case {
    const char* name;
    // Spelled as the server would send them: in scripts written with blanks, a leading blank
    // starts a new word and its absence continues the one before.
    std::vector<const char*> tokens;
    std::vector<Word> words;
    const char* text;  // the segment's text after cleaning
  };
  // Tokens 2 to 4 of the first row, " rot", "ating" and ",", join into "rotating,", which runs
  // from 0.2 to 0.5 s. A dropped token still uses up its slot: with U+200B as token 1, "世界" stays
  // token 2 and starts at 0.2 s. Marks without a word of their own lean on a neighbour, so a
  // joined word can hold a blank, as "- ¿Qué" does.
  const Case cases[] = {
      {"English pieces of words and trailing punctuation",
       {" He", "'s", " rot", "ating", ",", " 3", ".", "5", " e", "-", "mail", "!"},
       {{"He's", 0, 1}, {"rotating,", 2, 4}, {"3.5", 5, 7}, {"e-mail!", 8, 11}},
       "He's rotating, 3.5 e-mail!"},
      {"Chinese follows ICU's words",
       {"你", "好", "世界", "。", "我们", "去", "公", "园", "。"},
       {{"你好", 0, 1}, {"世界。", 2, 3}, {"我们", 4, 4}, {"去", 5, 5}, {"公园。", 6, 8}},
       "你好世界。我们去公园。"},
      {"Japanese kana and kanji",
       {" 今日は", "東", "京", "に", "行", "きます", "。", "ゲー", "ム", "を", "プレイ"},
       {{"今日は", 0, 0}, {"東京", 1, 2}, {"に", 3, 3}, {"行きます。", 4, 6}, {"ゲーム", 7, 8}, {"を", 9, 9},
        {"プレイ", 10, 10}},
       "今日は東京に行きます。ゲームをプレイ"},
      {"Thai by its dictionary", {"สวัส", "ดี", "ครับ"}, {{"สวัสดี", 0, 1}, {"ครับ", 2, 2}}, "สวัสดีครับ"},
      {"Spanish opening marks and a lone dash keep their place",
       {" -", " ¿", "Qué", " pasa", "?", " -", " Sí", ",", " claro", "."},
       {{"- ¿Qué", 0, 2}, {"pasa? -", 3, 5}, {"Sí,", 6, 7}, {"claro.", 8, 9}},
       "- ¿Qué pasa? - Sí, claro."},
      {"Latin inside Chinese", {"我用", "Py", "thon", "写代码", "。"},
       {{"我用", 0, 0}, {"Python", 1, 2}, {"写代码。", 3, 4}}, "我用Python写代码。"},
      {"Korean is written with blanks", {" 안녕", "하세요", " 여러분"}, {{"안녕하세요", 0, 1}, {"여러분", 2, 2}},
       "안녕하세요 여러분"},
      // A dropped piece makes the text be rebuilt: from the pieces as they
      // were spelled, so no blank comes between Chinese words.
      {"Chinese text rebuilt without blanks", {"你好", "\u200b", "世界"}, {{"你好", 0, 0}, {"世界", 2, 2}}, "你好世界"},
      {"Spanish text rebuilt with its marks", {" ¿", "Qué", "\ufffd", " pasa", "?"},
       {{"¿Qué", 0, 1}, {"pasa?", 3, 4}}, "¿Qué pasa?"},
      {"marks with no word are dropped", {" ¿", " -"}, {}, ""},
  };
  // Strips blanks so that spellings can be compared across scripts. Going byte by byte splits no
  // character, since the byte of a blank never occurs inside a multi-byte UTF-8 sequence.
  const auto no_blanks = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c != ' ') out.push_back(c);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json words = Json::array();
    std::string server_text;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      // Dividing by 10.0 keeps the fraction; with an integer 10 the first ten tokens would all
      // start at 0.
      words.push_back({{"word", c.tokens[i]}, {"start", i / 10.0}, {"end", (i + 1) / 10.0}, {"probability", 0.9}});
      server_text += c.tokens[i];
    }
    const Json segment = {{"text", server_text}, {"start", 0.0}, {"words", words}};
    // Json::array is spelled out to make the single segment a list of one.
    const Json cleaned = sanitize_transcript(Json{{"text", server_text}, {"segments", Json::array({segment})}});
    // When no word is left, the segment itself has to go. The row ends here because there is no
    // element 0 to look at below.
    if (c.words.empty()) {
      EXPECT_EQ(cleaned["segments"], Json::array()) << cleaned.dump();
      continue;
    }
    // ASSERT, since indexing a const JSON array past its end is undefined behaviour. A failure
    // here ends the whole test, not just this row.
    ASSERT_EQ(cleaned["segments"].size(), 1u) << cleaned.dump();
    const Json& out = cleaned["segments"][0];
    EXPECT_EQ(out["text"], c.text) << out.dump();
    ASSERT_EQ(out["words"].size(), c.words.size()) << out.dump();
    std::string spelled;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      const Json& word = out["words"][i];
      EXPECT_EQ(word["word"], c.words[i].text) << i;
      EXPECT_DOUBLE_EQ(word["start"].get<double>(), c.words[i].first / 10.0) << i;
      // A word ends where its last token's slot ends, hence the + 1: last = 4 gives 0.5 s.
      EXPECT_DOUBLE_EQ(word["end"].get<double>(), (c.words[i].last + 1) / 10.0) << i;
      spelled += word["word"].get<std::string>();
    }
    // The words hold every character of the text, in its order.
    EXPECT_EQ(no_blanks(spelled), no_blanks(c.text));
    // Joined words have lost their leading blanks, so a second pass could mistake "rotating," for
    // a piece that continues "He's". Equality shows that it doesn't.
    EXPECT_EQ(sanitize_transcript(cleaned), cleaned);
  }
}

// A blank is due only when both sides belong to scripts written with blanks. One Chinese side is
// enough to prevent it, in either order: "我用" before "Python" and "Python" before "写" both give
// false. Korean takes a blank, Thai and Japanese don't, and an empty left side gives none.
TEST(AsrSanitizer, BlanksPartOnlyWordsOfSpacedScripts) {
  const struct {
    const char* left;
    const char* right;
    bool blank;
  } cases[] = {{"let's", "go!", true},  {"你好", "世界", false},   {"世界。", "我", false}, {"我用", "Python", false},
               {"Python", "写", false}, {"今日は", "いい", false}, {"안녕", "하세요", true}, {"¿Qué", "pasa?", true},
               {"ไป", "ไหน", false},   {"", "x", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + "|" + c.right);
    EXPECT_EQ(blank_between(c.left, c.right), c.blank);
  }
  // A transcript rebuilt from its segments keeps Chinese segments together.
  const Json rebuilt = asr::sanitize_transcript(Json::parse(R"({"text":"x\u0000","segments":[
      {"text":"你好。","start":0,"end":1},{"text":"世界。","start":1,"end":2}]})"));
  // The top text held a NUL character; the answer is spelled from the two segments instead, with
  // no blank where they meet.
  EXPECT_EQ(rebuilt["text"], "你好。世界。");
}

TEST(AsrSanitizer, CleanTranscriptComesBackEqual) {
  // Nothing here calls for a change: the words spell their segment, the segments spell the top
  // text, and no whitespace is left to trim. Fields such as "language" and "id" have to survive
  // too.
  const Json clean = Json::parse(
      R"({"language":"en","text":"Hi there. Bye.","segments":[{"id":0,"text":"Hi there.","words":[{"word":"Hi"},
         {"word":"there."}]},{"id":1,"text":"Bye."}]})");
  EXPECT_EQ(sanitize_transcript(clean), clean);
}

TEST(AsrSanitizer, CollectHelpers) {
  // A "word" that isn't a string doesn't fall back to "text", so the second entry yields nothing.
  // The bare string "c" and the object with neither key are passed over without an error.
  const Json words = Json::parse(R"([{"word":"a"},{"word":5,"text":"skipped"},{"text":"b"},"c",{"x":1}])");
  EXPECT_EQ(collect_word_texts(words), (std::vector<std::string>{"a", "b"}));
  const Json segments = Json::parse(R"([{"text":" keep "},{"text":" \t"},{"text":3},{"text":"x"}])");
  // Whitespace decides only whether a text counts as empty; " keep " is returned with its blanks,
  // not trimmed.
  EXPECT_EQ(collect_nonempty_texts(segments), (std::vector<std::string>{" keep ", "x"}));
}

}  // namespace
}  // namespace qv::asr

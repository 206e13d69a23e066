// The field tables of the shared records: keys in declaration order, presence
// classes and computed defaults. Constant defaults are the member initialisers
// in records.h.
#include "quorvane/records.h"

namespace qv {
namespace {

using json::field;
using json::FieldSpec;
using json::RecordSpec;
using json::UsizeKind;
constexpr auto R = json::Presence::required;
constexpr auto O = json::Presence::optional;
constexpr auto L = json::Presence::optional_may_be_left_out;
constexpr auto D = json::Presence::defaulted;
// Passed as the last argument of a row: the field is still read, but write_record skips it and
// check_written does not ask for it.
constexpr bool kNotWritten = false;

using PP = ProductionPreferences;
// Row order matters in every table here. write_record prints members in this order, and
// read_array_form gives element i to row i, so an array's first two elements are `version` and
// `sourceLanguage`. Moving a row or inserting one in the middle changes what such arrays mean.
constexpr FieldSpec kProductionPreferences[] = {
    field<&PP::version>("version", D),
    field<&PP::sourceLanguage>("sourceLanguage", D),
    field<&PP::clipLength>("clipLength", D),
    field<&PP::reframe>("reframe", D),
    field<&PP::introTitle>("introTitle", D),
    field<&PP::captions>("captions", D),
    field<&PP::autoRender>("autoRender", D),
    field<&PP::autoRenderStrategy>("autoRenderStrategy", D),
};

using NP = NotificationPreferences;
// With every row defaulted, check_written accepts even an empty object, and the TypeScript
// interface marks each member with `?` but adds no null for its presence.
constexpr FieldSpec kNotificationPreferences[] = {
    field<&NP::shortsReady>("shortsReady", D),
    field<&NP::exportReady>("exportReady", D),
    field<&NP::productUpdates>("productUpdates", D),
};

using CT = ClipTask;
// R rows must be in written output. O and L rows are treated alike by the checks and by the
// TypeScript text, where both become `?:` with null allowed; among the schema functions only
// describe_records tells them apart, through the presence name.
constexpr FieldSpec kClipTask[] = {
    field<&CT::localId>("localId", R),
    field<&CT::projectOrigin>("projectOrigin", L),
    field<&CT::sampleVersion>("sampleVersion", L),
    field<&CT::userId>("userId", R),
    field<&CT::serverUrl>("serverUrl", R),
    field<&CT::candidateStrategy>("candidateStrategy", D),
    field<&CT::llmMode>("llmMode", D),
    field<&CT::productionPreferences>("productionPreferences", D),
    field<&CT::sourceVideoPath>("sourceVideoPath", R),
    field<&CT::previewVideoPath>("previewVideoPath", R),
    field<&CT::serverJobId>("serverJobId", O),
    field<&CT::serverUploadUrl>("serverUploadUrl", L),
    field<&CT::serverUploadMethod>("serverUploadMethod", L),
    field<&CT::serverObjectKey>("serverObjectKey", L),
    field<&CT::serverUploadHeaders>("serverUploadHeaders", L),
    field<&CT::status>("status", R),
    field<&CT::progress>("progress", R),
    field<&CT::message>("message", R),
    field<&CT::manifestPath>("manifestPath", O),
    field<&CT::highlightScriptPath>("highlightScriptPath", O),
    field<&CT::editingScriptPath>("editingScriptPath", O),
    field<&CT::videoSpecPath>("videoSpecPath", L),
    field<&CT::editProjectPath>("editProjectPath", L),
    field<&CT::editedVideoSpecPath>("editedVideoSpecPath", L),
    field<&CT::finalVideoPath>("finalVideoPath", L),
    field<&CT::error>("error", O),
    field<&CT::createdAt>("createdAt", R),
    field<&CT::updatedAt>("updatedAt", R),
};

using AC = AppConfig;
using AcText = json::Kind<std::string>;
// Wraps the call in a type, because `field` takes a computed default as a template argument. That
// lets the table stay constexpr although the value itself is made at run time by make().
struct NewInstallId {
  static std::string make() { return new_install_id(); }
};
// Same pattern as NewInstallId, for a location obtained from a function instead of a member
// initialiser.
struct DefaultClipStorage {
  static std::string make() { return default_clip_storage_location(); }
};
// Its 32 rows use half of the 64 bits in which read_object_form marks the fields it has seen.
// Unwritten rows still hold a position in array form: fifteen rows precede the first of them and
// twelve are unwritten, so `cloudRecognitionModel` is element 27. They also still show up in the
// TypeScript and JSON descriptions, which do not look at the written flag. Rows with a computed
// default name their kind explicitly, since the default is the template argument after it.
constexpr FieldSpec kAppConfig[] = {
    field<&AC::userId>("userId", R),
    field<&AC::serverUrl>("serverUrl", R),
    field<&AC::installId, AcText, NewInstallId>("installId", D),
    field<&AC::enableHardwareDecode>("enableHardwareDecode", D),
    field<&AC::candidateStrategy>("candidateStrategy", D),
    field<&AC::proxyMode>("proxyMode", D),
    field<&AC::clipStorageLocation, AcText, DefaultClipStorage>("clipStorageLocation", D),
    field<&AC::whisperModel>("whisperModel", D),
    field<&AC::recognitionMode>("recognitionMode", D),
    field<&AC::localRecognitionModel>("localRecognitionModel", D),
    field<&AC::localCandidateMaxPerHour, UsizeKind>("localCandidateMaxPerHour", D),
    field<&AC::providerBaseUrl>("providerBaseUrl", D),
    field<&AC::providerApiKey>("providerApiKey", D),
    field<&AC::providerModel>("providerModel", D),
    field<&AC::providerContextTokens>("providerContextTokens", D),
    // Run-time values of a task's settings copy: read, never written.
    field<&AC::tarnelCloudLlmBaseUrl>("tarnelCloudLlmBaseUrl", D, kNotWritten),
    field<&AC::tarnelCloudLlmApiKey>("tarnelCloudLlmApiKey", D, kNotWritten),
    field<&AC::tarnelCloudLlmModel>("tarnelCloudLlmModel", D, kNotWritten),
    field<&AC::tarnelCloudLlmContextTokens>("tarnelCloudLlmContextTokens", D, kNotWritten),
    field<&AC::tarnelCloudLlmTimeoutSeconds>("tarnelCloudLlmTimeoutSeconds", D, kNotWritten),
    field<&AC::tarnelCloudLlmRetryCount>("tarnelCloudLlmRetryCount", D, kNotWritten),
    field<&AC::tarnelCloudAsrBaseUrl>("tarnelCloudAsrBaseUrl", D, kNotWritten),
    field<&AC::tarnelCloudAsrApiKey>("tarnelCloudAsrApiKey", D, kNotWritten),
    field<&AC::tarnelCloudAsrModel>("tarnelCloudAsrModel", D, kNotWritten),
    field<&AC::tarnelCloudAsrTimeoutSeconds>("tarnelCloudAsrTimeoutSeconds", D, kNotWritten),
    field<&AC::tarnelCloudAsrRetryCount>("tarnelCloudAsrRetryCount", D, kNotWritten),
    field<&AC::tarnelCloudCandidateMaxPerHour, UsizeKind>("tarnelCloudCandidateMaxPerHour", D,
                                                          kNotWritten),
    field<&AC::cloudRecognitionModel>("cloudRecognitionModel", D),
    field<&AC::localNotifications>("localNotifications", D),
    field<&AC::emailNotifications>("emailNotifications", D),
    field<&AC::preventSystemSleep>("preventSystemSleep", D),
    field<&AC::usageAnalytics>("usageAnalytics", D),
};

using TC = TarnelCloudCredentials;
// The keys lack the `tarnelCloud` prefix that the matching AppConfig rows carry, so the two forms
// are not interchangeable: under the other table read_object_form would skip such a key and
// check_document would reject it as unknown.
constexpr FieldSpec kTarnelCloudCredentials[] = {
    field<&TC::llmBaseUrl>("llmBaseUrl", R),
    field<&TC::llmApiKey>("llmApiKey", R),
    field<&TC::llmModel>("llmModel", R),
    field<&TC::llmContextTokens>("llmContextTokens", R),
    field<&TC::llmTimeoutSeconds>("llmTimeoutSeconds", R),
    field<&TC::llmRetryCount>("llmRetryCount", R),
    field<&TC::asrBaseUrl>("asrBaseUrl", R),
    field<&TC::asrApiKey>("asrApiKey", R),
    field<&TC::asrModel>("asrModel", R),
    field<&TC::asrTimeoutSeconds>("asrTimeoutSeconds", R),
    field<&TC::asrRetryCount>("asrRetryCount", R),
    field<&TC::candidateMaxPerHour, UsizeKind>("candidateMaxPerHour", R),
};

constexpr FieldSpec kAuthContext[] = {
    field<&AuthContext::accessToken>("accessToken", R),
};

// `config` may be absent or null, while `tasks` has to be present in written output.
constexpr FieldSpec kStoreData[] = {
    field<&StoreData::config>("config", O),
    field<&StoreData::tasks>("tasks", R),
};

}  // namespace

// The type_identity parameter carries nothing but the type, so the overload is picked at compile
// time and no record has to exist. The static spec has one address for the whole run, which
// reachable_records relies on to list a record once, and the returned reference stays valid.
const RecordSpec& record_spec(std::type_identity<ProductionPreferences>) {
  static constexpr RecordSpec spec{"ProductionPreferences", kProductionPreferences};
  return spec;
}
const RecordSpec& record_spec(std::type_identity<NotificationPreferences>) {
  static constexpr RecordSpec spec{"NotificationPreferences", kNotificationPreferences};
  return spec;
}
const RecordSpec& record_spec(std::type_identity<ClipTask>) {
  // The name is visible outside: it becomes the TypeScript interface name, the key in
  // describe_records and the `struct ClipTask` of error messages. Renaming it changes all three.
  static constexpr RecordSpec spec{"ClipTask", kClipTask};
  return spec;
}
const RecordSpec& record_spec(std::type_identity<AppConfig>) {
  // Writable as a whole, with the run-time rows held back one by one through kNotWritten.
  static constexpr RecordSpec spec{"AppConfig", kAppConfig};
  return spec;
}
// The two command records hold secrets in memory only: no writer.
const RecordSpec& record_spec(std::type_identity<TarnelCloudCredentials>) {
  // With `false` here write_record throws std::logic_error before it appends anything, so no part
  // of the record reaches the output. Reading and checking work as for the other records.
  static constexpr RecordSpec spec{"TarnelCloudCredentials", kTarnelCloudCredentials, false};
  return spec;
}
const RecordSpec& record_spec(std::type_identity<AuthContext>) {
  static constexpr RecordSpec spec{"AuthContext", kAuthContext, false};
  return spec;
}
const RecordSpec& record_spec(std::type_identity<StoreData>) {
  // The third argument is left at its default, so unlike the two specs above this one can be
  // written.
  static constexpr RecordSpec spec{"StoreData", kStoreData};
  return spec;
}

}  // namespace qv

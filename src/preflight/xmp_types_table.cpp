// The predefined XMP schemas, their properties' value types and the
// structure types with their fields.
#include "preflight/xmp_types.h"

namespace dovel_preflight::xmp_types {

namespace {

using K = ValueType::Kind;

// These strings are compared byte for byte, so the closing '/' or '#' belongs to the name. Several
// begin with another one, such as kXmpRights with kXmp and kAux with kExif, which means a match on
// the beginning alone would pick the wrong schema.
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
constexpr std::string_view kXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
constexpr std::string_view kXmpBJ = "http://ns.adobe.com/xap/1.0/bj/";
constexpr std::string_view kXmpTPg = "http://ns.adobe.com/xap/1.0/t/pg/";
// The path has "xmp" where the neighbouring namespaces have "xap"; making it look like them would
// stop xmpDM properties from being found.
constexpr std::string_view kXmpDM = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
constexpr std::string_view kPdf = "http://ns.adobe.com/pdf/1.3/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kCrs = "http://ns.adobe.com/camera-raw-settings/1.0/";
constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kAux = "http://ns.adobe.com/exif/1.0/aux/";
// The namespaces from here to kStDim qualify fields inside structures and have no row in kSchemas.
// kXmpDM, kPhotoshop and kExif serve both purposes, because some structures take their fields from
// the namespace of the schema itself.
constexpr std::string_view kXmpGImg = "http://ns.adobe.com/xap/1.0/g/img/";
constexpr std::string_view kStRef = "http://ns.adobe.com/xap/1.0/sType/ResourceRef#";
constexpr std::string_view kStEvt = "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
constexpr std::string_view kStVer = "http://ns.adobe.com/xap/1.0/sType/Version#";
constexpr std::string_view kStJob = "http://ns.adobe.com/xap/1.0/sType/Job#";
constexpr std::string_view kXmpG = "http://ns.adobe.com/xap/1.0/g/";
constexpr std::string_view kStFnt = "http://ns.adobe.com/xap/1.0/sType/Font#";
constexpr std::string_view kStDim = "http://ns.adobe.com/xap/1.0/sType/Dimensions#";

// Simple types and their arrays.
constexpr ValueType kText{K::Text};
// Kept apart from Text because the two are judged differently: the tests accept rdf:resource as
// the value of xmp:Label, a Text, and refuse it for xmpMM:DocumentID, a GUID.
constexpr ValueType kGuid{K::Guid};
constexpr ValueType kInteger{K::Integer};
constexpr ValueType kReal{K::Real};
constexpr ValueType kBoolean{K::Boolean};
constexpr ValueType kDate{K::Date};
constexpr ValueType kRational{K::Rational};
constexpr ValueType kGps{K::GpsCoordinate};
// A kind of its own rather than an Alt with inner Text, since its items must also carry xml:lang:
// an rdf:Alt holding a plain rdf:li does not fit dc:title. The inner pointer therefore stays null.
constexpr ValueType kLangAlt{K::LangAlt};
// Has no structure pointer, as there is no field list to check against. Unknown fields are
// accepted, yet a predefined property inside is still held to its own type: my:any passes in a
// Pantry item, xmp:Rating with the text x does not.
constexpr ValueType kAnyStruct{K::AnyStruct};
// The second initializer is the inner type of the items. It is a plain pointer, so it has to name
// a constant with static storage, declared further up; the same holds for the pointers to
// structures below.
constexpr ValueType kSeqText{K::Seq, &kText};
constexpr ValueType kBagText{K::Bag, &kText};
constexpr ValueType kSeqDate{K::Seq, &kDate};
constexpr ValueType kSeqInteger{K::Seq, &kInteger};
constexpr ValueType kSeqRational{K::Seq, &kRational};
constexpr ValueType kBagAnyStruct{K::Bag, &kAnyStruct};

// Structure types, each before the types that hold it.
constexpr StructField kThumbnailFields[] = {
    {kXmpGImg, "format", &kText}, {kXmpGImg, "height", &kInteger},
    {kXmpGImg, "width", &kInteger}, {kXmpGImg, "image", &kText}};
// The span takes its length from the array, so a field added to the array is seen without a count
// to update. The array must stay at namespace scope, because the structure only refers to it.
constexpr StructType kThumbnail{"Thumbnail", kThumbnailFields};

// Fields are matched by namespace and local name together. Only documentID and instanceID are
// GUIDs here; versionID is Text, as is VersionID in the xmpMM schema. StructField has no mark for
// a required field, so the list says what a field must look like, not that it must be there.
constexpr StructField kResourceRefFields[] = {
    {kStRef, "alternatePaths", &kSeqText}, {kStRef, "documentID", &kGuid},   {kStRef, "filePath", &kText},
    {kStRef, "fromPart", &kText},          {kStRef, "instanceID", &kGuid},   {kStRef, "lastModifyDate", &kDate},
    {kStRef, "manager", &kText},           {kStRef, "managerVariant", &kText}, {kStRef, "manageTo", &kText},
    {kStRef, "manageUI", &kText},          {kStRef, "maskMarkers", &kText},  {kStRef, "partMapping", &kText},
    {kStRef, "renditionClass", &kText},    {kStRef, "renditionParams", &kText}, {kStRef, "toPart", &kText},
    {kStRef, "versionID", &kText}};
constexpr StructType kResourceRef{"ResourceRef", kResourceRefFields};

constexpr StructField kResourceEventFields[] = {
    {kStEvt, "action", &kText},     {kStEvt, "changed", &kText},       {kStEvt, "instanceID", &kGuid},
    {kStEvt, "parameters", &kText}, {kStEvt, "softwareAgent", &kText}, {kStEvt, "when", &kDate}};
constexpr StructType kResourceEvent{"ResourceEvent", kResourceEventFields};
// Stands here and not with the other property types below because kVersionFields takes its
// address. The nullptr fills the inner member so that the structure lands in the third one;
// without it the initializer would not compile.
constexpr ValueType kResourceEventType{K::Struct, nullptr, &kResourceEvent};

// Nests a whole ResourceEvent in its event field. A date deep in xmpMM:Versions is thus reached
// through Seq, Version, event, ResourceEvent and when, and has to fit Date at the end.
constexpr StructField kVersionFields[] = {{kStVer, "comments", &kText},
                                          {kStVer, "event", &kResourceEventType},
                                          {kStVer, "modifier", &kText},
                                          {kStVer, "modifyDate", &kDate},
                                          {kStVer, "version", &kText}};
constexpr StructType kVersion{"Version", kVersionFields};

constexpr StructField kJobFields[] = {{kStJob, "id", &kText}, {kStJob, "name", &kText}, {kStJob, "url", &kText}};
constexpr StructType kJob{"Job", kJobFields};

// Components of several colour models share one flat list, and nothing ties them to the value of
// mode. Case tells names apart: A and B are Integer fields beside the Real L, while black and blue
// are separate names with types of their own.
constexpr StructField kColorantFields[] = {
    {kXmpG, "A", &kInteger},     {kXmpG, "B", &kInteger},     {kXmpG, "L", &kReal},
    {kXmpG, "black", &kReal},    {kXmpG, "cyan", &kReal},     {kXmpG, "magenta", &kReal},
    {kXmpG, "yellow", &kReal},   {kXmpG, "blue", &kInteger},  {kXmpG, "green", &kInteger},
    {kXmpG, "red", &kInteger},   {kXmpG, "mode", &kText},     {kXmpG, "swatchName", &kText},
    {kXmpG, "type", &kText}};
constexpr StructType kColorant{"Colorant", kColorantFields};

// childFontFiles is the one array here, so even a single file name has to be written as an item of
// an rdf:Seq. composite takes exactly True or False.
constexpr StructField kFontFields[] = {
    {kStFnt, "childFontFiles", &kSeqText}, {kStFnt, "composite", &kBoolean}, {kStFnt, "fontFace", &kText},
    {kStFnt, "fontFamily", &kText},        {kStFnt, "fontFileName", &kText}, {kStFnt, "fontName", &kText},
    {kStFnt, "fontType", &kText},          {kStFnt, "versionString", &kText}};
constexpr StructType kFont{"Font", kFontFields};

// A size without unit still fits, as does one with w alone; the tests cover both. What is present
// must have its type, so a width of "wide" makes the whole structure fail.
constexpr StructField kDimensionsFields[] = {{kStDim, "h", &kReal}, {kStDim, "w", &kReal}, {kStDim, "unit", &kText}};
constexpr StructType kDimensions{"Dimensions", kDimensionsFields};

// Both fields are Text, so the table does not tie the form of timeValue to the format named in
// timeFormat.
constexpr StructField kTimecodeFields[] = {{kXmpDM, "timeFormat", &kText}, {kXmpDM, "timeValue", &kText}};
constexpr StructType kTimecode{"Timecode", kTimecodeFields};

// The scale must be written as a fraction of two integers and the value as an integer: scale 1/25
// with value 100 fits, while scale 0.04 does not, since a Rational needs its slash.
constexpr StructField kTimeFields[] = {{kXmpDM, "scale", &kRational}, {kXmpDM, "value", &kInteger}};
constexpr StructType kTime{"Time", kTimeFields};
// Declared ahead of the other property types because the alternatives just below and the fields of
// BeatSpliceStretch and Media point to it.
constexpr ValueType kTimeType{K::Struct, nullptr, &kTime};
// An array of pointers, not of types, since that is what the one_of span refers to. The order
// shows in messages: the tests expect the name "Text or Time".
constexpr const ValueType* kTextOrTimeMembers[] = {&kText, &kTimeType};
// Two null pointers skip inner and structure so that the members reach one_of. A OneOf left
// without members accepts no text, so the span must not be dropped.
constexpr ValueType kTextOrTime{K::OneOf, nullptr, nullptr, kTextOrTimeMembers};

// riseInTimeDuration takes only the Time structure; the choice between text and structure is
// reserved for the two Marker fields that use kTextOrTime.
constexpr StructField kBeatSpliceStretchFields[] = {{kXmpDM, "riseInDecibel", &kReal},
                                                    {kXmpDM, "riseInTimeDuration", &kTimeType},
                                                    {kXmpDM, "useFileBeatsMarker", &kBoolean}};
constexpr StructType kBeatSpliceStretch{"BeatSpliceStretch", kBeatSpliceStretchFields};

constexpr StructField kMediaFields[] = {{kXmpDM, "duration", &kTimeType}, {kXmpDM, "managed", &kBoolean},
                                        {kXmpDM, "path", &kText},         {kXmpDM, "startTime", &kTimeType},
                                        {kXmpDM, "track", &kText},        {kXmpDM, "webStatement", &kText}};
constexpr StructType kMedia{"Media", kMediaFields};

// xmpDM:value is Text here but Integer in kTimeFields, under the same namespace and local name. A
// field's type therefore has to be looked up in the structure that holds it and cannot come from
// the qualified name alone.
constexpr StructField kCuePointParamFields[] = {{kXmpDM, "key", &kText}, {kXmpDM, "value", &kText}};
constexpr StructType kCuePointParam{"CuePointParam", kCuePointParamFields};
constexpr ValueType kCuePointParamType{K::Struct, nullptr, &kCuePointParam};
constexpr ValueType kSeqCuePointParam{K::Seq, &kCuePointParamType};

// duration and startTime accept either plain text or a Time structure, unlike the fields of the
// same names in Media, which accept only the structure. Changing kTextOrTime affects both fields
// and their name in messages.
constexpr StructField kMarkerFields[] = {
    {kXmpDM, "comment", &kText},      {kXmpDM, "cuePointParams", &kSeqCuePointParam},
    {kXmpDM, "cuePointType", &kText}, {kXmpDM, "duration", &kTextOrTime},
    {kXmpDM, "location", &kText},     {kXmpDM, "name", &kText},
    {kXmpDM, "probability", &kReal},  {kXmpDM, "speaker", &kText},
    {kXmpDM, "startTime", &kTextOrTime}, {kXmpDM, "target", &kText},
    {kXmpDM, "type", &kText}};
constexpr StructType kMarker{"Marker", kMarkerFields};
constexpr ValueType kMarkerType{K::Struct, nullptr, &kMarker};
// Needed before kTrackFields, and used again for the markers property of the xmpDM schema, so a
// change to Marker reaches both places.
constexpr ValueType kSeqMarker{K::Seq, &kMarkerType};

constexpr StructField kProjectLinkFields[] = {{kXmpDM, "path", &kText}, {kXmpDM, "type", &kText}};
constexpr StructType kProjectLink{"ProjectLink", kProjectLinkFields};

constexpr StructField kResampleStretchFields[] = {{kXmpDM, "quality", &kText}};
constexpr StructType kResampleStretch{"ResampleStretch", kResampleStretchFields};

// The percentage and the frame size are Real, so 12 and 12.5 both fit, but a number with a percent
// sign does not.
constexpr StructField kTimeScaleStretchFields[] = {{kXmpDM, "frameOverlappingPercentage", &kReal},
                                                   {kXmpDM, "frameSize", &kReal},
                                                   {kXmpDM, "quality", &kText}};
constexpr StructType kTimeScaleStretch{"TimeScaleStretch", kTimeScaleStretchFields};

// The deepest chain in the tables starts here: Tracks is a Bag of Track, whose markers are a Seq
// of Marker, whose cuePointParams are a Seq of CuePointParam. Since a type can only point to
// constants declared before it, such chains cannot form a loop.
constexpr StructField kTrackFields[] = {{kXmpDM, "frameRate", &kText},
                                        {kXmpDM, "markers", &kSeqMarker},
                                        {kXmpDM, "trackName", &kText},
                                        {kXmpDM, "trackType", &kText}};
constexpr StructType kTrack{"Track", kTrackFields};

// AncestorID is Text although it holds an identifier, so it is not held to the GUID type that the
// xmpMM identifiers have.
constexpr StructField kAncestorFields[] = {{kPhotoshop, "AncestorID", &kText}};
constexpr StructType kAncestor{"Ancestor", kAncestorFields};

constexpr StructField kLayerFields[] = {{kPhotoshop, "LayerName", &kText}, {kPhotoshop, "LayerText", &kText}};
constexpr StructType kLayer{"Layer", kLayerFields};

// One structure serves both exif:OECF and exif:SpatialFrequencyResponse, hence the double name,
// which messages show as it stands. Its Values are rationals, so an item 1/2 fits and an item 1
// does not.
constexpr StructField kOecfFields[] = {{kExif, "Columns", &kInteger},
                                       {kExif, "Rows", &kInteger},
                                       {kExif, "Names", &kSeqText},
                                       {kExif, "Values", &kSeqRational}};
constexpr StructType kOecf{"OECF/SFR", kOecfFields};

// The Boolean fields want the exact words True and False; "true" or "1" in Fired makes the Flash
// structure fail. Return and Mode are Integer and have no range in this table.
constexpr StructField kFlashFields[] = {{kExif, "Fired", &kBoolean},
                                        {kExif, "Return", &kInteger},
                                        {kExif, "Mode", &kInteger},
                                        {kExif, "Function", &kBoolean},
                                        {kExif, "RedEyeMode", &kBoolean}};
constexpr StructType kFlash{"Flash", kFlashFields};

// Shares the names Columns, Rows and Values with the OECF structure, but Values holds integers
// here. The two field lists can therefore not be merged.
constexpr StructField kCfaPatternFields[] = {
    {kExif, "Columns", &kInteger}, {kExif, "Rows", &kInteger}, {kExif, "Values", &kSeqInteger}};
constexpr StructType kCfaPattern{"CFAPattern", kCfaPatternFields};

constexpr StructField kDeviceSettingsFields[] = {
    {kExif, "Columns", &kInteger}, {kExif, "Rows", &kInteger}, {kExif, "Settings", &kSeqText}};
constexpr StructType kDeviceSettings{"DeviceSettings", kDeviceSettingsFields};

// The elements are copies, so their addresses differ from the structure pointers held by the
// ValueTypes; match entries by name and not by pointer. The field spans inside the copies still
// refer to the same arrays. A new structure has to be added by hand, and the test expects 24
// entries.
constexpr StructType kStructTypes[] = {
    kThumbnail, kResourceRef, kResourceEvent, kVersion,   kJob,       kColorant,         kFont,
    kDimensions, kTimecode,   kBeatSpliceStretch, kTime,  kMedia,     kMarker,           kCuePointParam,
    kProjectLink, kResampleStretch, kTimeScaleStretch, kTrack, kAncestor, kLayer, kOecf, kFlash, kCfaPattern,
    kDeviceSettings};

// Types of properties made of structures.
constexpr ValueType kThumbnailType{K::Struct, nullptr, &kThumbnail};
// Wrapped in two steps because an array's inner type is a ValueType, not a StructType: the Struct
// constant leads to the fields and the Alt constant leads to the Struct.
constexpr ValueType kAltThumbnail{K::Alt, &kThumbnailType};
// Used directly by DerivedFrom, ManagedFrom and RenditionOf, which hold a single reference, and
// through the Bag below by Ingredients.
constexpr ValueType kResourceRefType{K::Struct, nullptr, &kResourceRef};
constexpr ValueType kBagResourceRef{K::Bag, &kResourceRefType};
constexpr ValueType kSeqResourceEvent{K::Seq, &kResourceEventType};
constexpr ValueType kVersionType{K::Struct, nullptr, &kVersion};
constexpr ValueType kSeqVersion{K::Seq, &kVersionType};
constexpr ValueType kJobType{K::Struct, nullptr, &kJob};
constexpr ValueType kBagJob{K::Bag, &kJobType};
// Serves the Colorants sequence and, on its own, xmpDM:videoAlphaPremultipleColor.
constexpr ValueType kColorantType{K::Struct, nullptr, &kColorant};
constexpr ValueType kSeqColorant{K::Seq, &kColorantType};
constexpr ValueType kFontType{K::Struct, nullptr, &kFont};
constexpr ValueType kBagFont{K::Bag, &kFontType};
// Shared by xmpTPg:MaxPageSize and xmpDM:videoFrameSize, so both expect the fields in the stDim
// namespace.
constexpr ValueType kDimensionsType{K::Struct, nullptr, &kDimensions};
constexpr ValueType kTimecodeType{K::Struct, nullptr, &kTimecode};
constexpr ValueType kBeatSpliceStretchType{K::Struct, nullptr, &kBeatSpliceStretch};
constexpr ValueType kMediaType{K::Struct, nullptr, &kMedia};
constexpr ValueType kBagMedia{K::Bag, &kMediaType};
constexpr ValueType kProjectLinkType{K::Struct, nullptr, &kProjectLink};
constexpr ValueType kResampleStretchType{K::Struct, nullptr, &kResampleStretch};
constexpr ValueType kTimeScaleStretchType{K::Struct, nullptr, &kTimeScaleStretch};
constexpr ValueType kTrackType{K::Struct, nullptr, &kTrack};
constexpr ValueType kBagTrack{K::Bag, &kTrackType};
constexpr ValueType kAncestorType{K::Struct, nullptr, &kAncestor};
constexpr ValueType kBagAncestor{K::Bag, &kAncestorType};
constexpr ValueType kLayerType{K::Struct, nullptr, &kLayer};
constexpr ValueType kSeqLayer{K::Seq, &kLayerType};
constexpr ValueType kOecfType{K::Struct, nullptr, &kOecf};
constexpr ValueType kFlashType{K::Struct, nullptr, &kFlash};
constexpr ValueType kCfaPatternType{K::Struct, nullptr, &kCfaPattern};
constexpr ValueType kDeviceSettingsType{K::Struct, nullptr, &kDeviceSettings};

// The container kind is part of the type. A creator in an rdf:Bag is refused because its order
// counts, which takes an rdf:Seq, while subject or publisher want the rdf:Bag. A lone value needs
// its container as well: plain text in dc:title does not fit.
constexpr Property kDcProperties[] = {
    {"coverage", &kText},        {"format", &kText},     {"identifier", &kText}, {"source", &kText},
    {"contributor", &kBagText},  {"language", &kBagText}, {"publisher", &kBagText}, {"relation", &kBagText},
    {"subject", &kBagText},      {"type", &kBagText},    {"creator", &kSeqText}, {"date", &kSeqDate},
    {"description", &kLangAlt},  {"rights", &kLangAlt},  {"title", &kLangAlt}};

// Rating is Real, so 3 and 2.5 fit, while " 3 " with blanks and "3." do not. The table sets no
// lower or upper limit for it.
constexpr Property kXmpProperties[] = {
    {"BaseURL", &kText},    {"CreatorTool", &kText},   {"Label", &kText},       {"Nickname", &kText},
    {"Advisory", &kBagText}, {"Identifier", &kBagText}, {"CreateDate", &kDate}, {"MetadataDate", &kDate},
    {"ModifyDate", &kDate}, {"Rating", &kReal},        {"Thumbnails", &kAltThumbnail}};

constexpr Property kXmpRightsProperties[] = {{"Certificate", &kText},
                                             {"WebStatement", &kText},
                                             {"Marked", &kBoolean},
                                             {"Owner", &kBagText},
                                             {"UsageTerms", &kLangAlt}};

// History is a sequence of events here but plain Text in the photoshop schema, which works because
// lookups go by namespace first. Pantry is the only property whose items may be structures of any
// make-up.
constexpr Property kXmpMMProperties[] = {
    {"Manager", &kText},          {"ManageTo", &kText},           {"ManageUI", &kText},
    {"ManagerVariant", &kText},   {"RenditionClass", &kText},     {"RenditionParams", &kText},
    {"VersionID", &kText},        {"LastURL", &kText},            {"DocumentID", &kGuid},
    {"InstanceID", &kGuid},       {"OriginalDocumentID", &kGuid}, {"DerivedFrom", &kResourceRefType},
    {"ManagedFrom", &kResourceRefType}, {"RenditionOf", &kResourceRefType}, {"History", &kSeqResourceEvent},
    {"Ingredients", &kBagResourceRef},  {"Pantry", &kBagAnyStruct},          {"Versions", &kSeqVersion},
    {"SaveID", &kInteger}};

constexpr Property kXmpBJProperties[] = {{"JobRef", &kBagJob}};

// MaxPageSize is a single structure, so its fields may be written as attributes, as child elements
// under rdf:parseType='Resource', or in an inner rdf:Description.
constexpr Property kXmpTPgProperties[] = {{"Colorants", &kSeqColorant},
                                          {"Fonts", &kBagFont},
                                          {"MaxPageSize", &kDimensionsType},
                                          {"NPages", &kInteger},
                                          {"PlateNames", &kSeqText}};

// Near neighbours differ in type, so check the row before relying on a name: trackNumber is
// Integer but discNumber is Text, and duration accepts only a Time structure, not the plain text
// that Marker allows. Case counts too: Tracks has a capital and markers has none.
constexpr Property kXmpDMProperties[] = {
    {"absPeakAudioFilePath", &kText},
    {"album", &kText},
    {"altTapeName", &kText},
    {"artist", &kText},
    {"audioChannelType", &kText},
    {"audioCompressor", &kText},
    {"audioSampleType", &kText},
    {"cameraAngle", &kText},
    {"cameraLabel", &kText},
    {"cameraModel", &kText},
    {"cameraMove", &kText},
    {"client", &kText},
    {"comment", &kText},
    {"composer", &kText},
    {"copyright", &kText},
    {"director", &kText},
    {"directorPhotography", &kText},
    {"engineer", &kText},
    {"genre", &kText},
    {"instrument", &kText},
    {"key", &kText},
    {"logComment", &kText},
    {"projectName", &kText},
    {"pullDown", &kText},
    {"relativePeakAudioFilePath", &kText},
    {"scaleType", &kText},
    {"scene", &kText},
    {"shotDay", &kText},
    {"shotLocation", &kText},
    {"shotName", &kText},
    {"shotNumber", &kText},
    {"shotSize", &kText},
    {"speakerPlacement", &kText},
    {"stretchMode", &kText},
    {"tapeName", &kText},
    {"timeSignature", &kText},
    {"videoAlphaMode", &kText},
    {"videoColorSpace", &kText},
    {"videoCompressor", &kText},
    {"videoFieldOrder", &kText},
    {"videoFrameRate", &kText},
    {"videoPixelDepth", &kText},
    {"lyrics", &kText},
    {"discNumber", &kText},
    {"altTimecode", &kTimecodeType},
    {"startTimecode", &kTimecodeType},
    {"audioModDate", &kDate},
    {"metadataModDate", &kDate},
    {"releaseDate", &kDate},
    {"shotDate", &kDate},
    {"videoModDate", &kDate},
    {"audioSampleRate", &kInteger},
    {"takeNumber", &kInteger},
    {"trackNumber", &kInteger},
    {"beatSpliceParams", &kBeatSpliceStretchType},
    {"contributedMedia", &kBagMedia},
    {"duration", &kTimeType},
    {"introTime", &kTimeType},
    {"outCue", &kTimeType},
    {"relativeTimestamp", &kTimeType},
    {"fileDataRate", &kRational},
    {"videoPixelAspectRatio", &kRational},
    {"good", &kBoolean},
    {"loop", &kBoolean},
    {"videoAlphaUnityIsTransparent", &kBoolean},
    {"partOfCompilation", &kBoolean},
    {"numberOfBeats", &kReal},
    {"tempo", &kReal},
    {"markers", &kSeqMarker},
    {"projectRef", &kProjectLinkType},
    {"resampleParams", &kResampleStretchType},
    {"timeScaleParams", &kTimeScaleStretchType},
    {"Tracks", &kBagTrack},
    {"videoAlphaPremultipleColor", &kColorantType},
    {"videoFrameSize", &kDimensionsType},
};

// As a Boolean, Trapped fits only as True or False; the text Unknown is refused, as is true in
// lower case.
constexpr Property kPdfProperties[] = {
    {"Keywords", &kText}, {"PDFVersion", &kText}, {"Producer", &kText}, {"Trapped", &kBoolean}};

// SupplementalCategories is a Bag while Category is a single text, so the two are written
// differently even for one value.
constexpr Property kPhotoshopProperties[] = {
    {"AuthorsPosition", &kText},      {"CaptionWriter", &kText}, {"Category", &kText},
    {"City", &kText},                 {"Country", &kText},       {"Credit", &kText},
    {"Headline", &kText},             {"History", &kText},       {"ICCProfile", &kText},
    {"Instructions", &kText},         {"Source", &kText},        {"State", &kText},
    {"TransmissionReference", &kText}, {"ColorMode", &kInteger}, {"Urgency", &kInteger},
    {"DateCreated", &kDate},          {"DocumentAncestors", &kBagAncestor},
    {"SupplementalCategories", &kBagText}, {"TextLayers", &kSeqLayer}};

// WhiteBalance is Text here and Integer in the exif schema, so the rows cannot be shared between
// them. Temperature is Integer, which makes 5500 fit and 5500.0 fail; Exposure is Real and takes
// both. Each item of ToneCurve is Text, so its inner form is not checked.
constexpr Property kCrsProperties[] = {
    {"CameraProfile", &kText},         {"RawFileName", &kText},         {"ToneCurveName", &kText},
    {"Version", &kText},               {"WhiteBalance", &kText},        {"AutoBrightness", &kBoolean},
    {"AutoContrast", &kBoolean},       {"AutoExposure", &kBoolean},     {"AutoShadows", &kBoolean},
    {"HasCrop", &kBoolean},            {"HasSettings", &kBoolean},      {"BlueHue", &kInteger},
    {"BlueSaturation", &kInteger},     {"Brightness", &kInteger},       {"ChromaticAberrationB", &kInteger},
    {"ChromaticAberrationR", &kInteger}, {"ColorNoiseReduction", &kInteger}, {"Contrast", &kInteger},
    {"CropUnits", &kInteger},          {"GreenHue", &kInteger},         {"GreenSaturation", &kInteger},
    {"LuminanceSmoothing", &kInteger}, {"RedHue", &kInteger},           {"RedSaturation", &kInteger},
    {"Saturation", &kInteger},         {"Shadows", &kInteger},          {"ShadowTint", &kInteger},
    {"Sharpness", &kInteger},          {"Temperature", &kInteger},      {"Tint", &kInteger},
    {"VignetteAmount", &kInteger},     {"VignetteMidpoint", &kInteger}, {"CropTop", &kReal},
    {"CropLeft", &kReal},              {"CropBottom", &kReal},          {"CropRight", &kReal},
    {"CropAngle", &kReal},             {"CropWidth", &kReal},           {"CropHeight", &kReal},
    {"Exposure", &kReal},              {"ToneCurve", &kSeqText}};

// The resolutions are Rational: 300/1 fits, a bare 300 does not. BitsPerSample is a sequence even
// when it has a single entry, whereas SamplesPerPixel is one integer written directly.
constexpr Property kTiffProperties[] = {
    {"Make", &kText},
    {"Model", &kText},
    {"Software", &kText},
    {"Artist", &kText},
    {"ImageWidth", &kInteger},
    {"ImageLength", &kInteger},
    {"Compression", &kInteger},
    {"PhotometricInterpretation", &kInteger},
    {"Orientation", &kInteger},
    {"SamplesPerPixel", &kInteger},
    {"PlanarConfiguration", &kInteger},
    {"YCbCrPositioning", &kInteger},
    {"ResolutionUnit", &kInteger},
    {"BitsPerSample", &kSeqInteger},
    {"YCbCrSubSampling", &kSeqInteger},
    {"TransferFunction", &kSeqInteger},
    {"XResolution", &kRational},
    {"YResolution", &kRational},
    {"WhitePoint", &kSeqRational},
    {"PrimaryChromaticities", &kSeqRational},
    {"YCbCrCoefficients", &kSeqRational},
    {"ReferenceBlackWhite", &kSeqRational},
    {"DateTime", &kDate},
    {"ImageDescription", &kLangAlt},
    {"Copyright", &kLangAlt},
};

// Number forms follow the type strictly. An ExposureTime of 1/125 fits and 0.008 does not, and
// ISOSpeedRatings needs an rdf:Seq even for one speed. The latitudes and longitudes take degrees,
// minutes and a capital direction letter, such as 12,30.5N or 12,30,15E, while GPSAltitude is an
// ordinary fraction.
constexpr Property kExifProperties[] = {
    {"ExifVersion", &kText},
    {"FlashpixVersion", &kText},
    {"RelatedSoundFile", &kText},
    {"SpectralSensitivity", &kText},
    {"ImageUniqueID", &kText},
    {"GPSVersionID", &kText},
    {"GPSSatellites", &kText},
    {"GPSStatus", &kText},
    {"GPSMeasureMode", &kText},
    {"GPSSpeedRef", &kText},
    {"GPSTrackRef", &kText},
    {"GPSImgDirectionRef", &kText},
    {"GPSMapDatum", &kText},
    {"GPSDestBearingRef", &kText},
    {"GPSDestDistanceRef", &kText},
    {"GPSProcessingMethod", &kText},
    {"GPSAreaInformation", &kText},
    {"ColorSpace", &kInteger},
    {"PixelXDimension", &kInteger},
    {"PixelYDimension", &kInteger},
    {"ExposureProgram", &kInteger},
    {"MeteringMode", &kInteger},
    {"LightSource", &kInteger},
    {"FocalPlaneResolutionUnit", &kInteger},
    {"SensingMethod", &kInteger},
    {"FileSource", &kInteger},
    {"SceneType", &kInteger},
    {"CustomRendered", &kInteger},
    {"ExposureMode", &kInteger},
    {"WhiteBalance", &kInteger},
    {"FocalLengthIn35mmFilm", &kInteger},
    {"SceneCaptureType", &kInteger},
    {"GainControl", &kInteger},
    {"Contrast", &kInteger},
    {"Saturation", &kInteger},
    {"Sharpness", &kInteger},
    {"SubjectDistanceRange", &kInteger},
    {"GPSAltitudeRef", &kInteger},
    {"GPSDifferential", &kInteger},
    {"ComponentsConfiguration", &kSeqInteger},
    {"ISOSpeedRatings", &kSeqInteger},
    {"SubjectArea", &kSeqInteger},
    {"SubjectLocation", &kSeqInteger},
    {"CompressedBitsPerPixel", &kRational},
    {"ExposureTime", &kRational},
    {"FNumber", &kRational},
    {"ShutterSpeedValue", &kRational},
    {"ApertureValue", &kRational},
    {"BrightnessValue", &kRational},
    {"ExposureBiasValue", &kRational},
    {"MaxApertureValue", &kRational},
    {"SubjectDistance", &kRational},
    {"FocalLength", &kRational},
    {"FlashEnergy", &kRational},
    {"FocalPlaneXResolution", &kRational},
    {"FocalPlaneYResolution", &kRational},
    {"ExposureIndex", &kRational},
    {"DigitalZoomRatio", &kRational},
    {"GPSAltitude", &kRational},
    {"GPSDOP", &kRational},
    {"GPSSpeed", &kRational},
    {"GPSTrack", &kRational},
    {"GPSImgDirection", &kRational},
    {"GPSDestBearing", &kRational},
    {"GPSDestDistance", &kRational},
    {"UserComment", &kLangAlt},
    {"DateTimeOriginal", &kDate},
    {"DateTimeDigitized", &kDate},
    {"GPSTimeStamp", &kDate},
    {"OECF", &kOecfType},
    {"SpatialFrequencyResponse", &kOecfType},
    {"Flash", &kFlashType},
    {"CFAPattern", &kCfaPatternType},
    {"DeviceSettingDescription", &kDeviceSettingsType},
    {"GPSLatitude", &kGps},
    {"GPSLongitude", &kGps},
    {"GPSDestLatitude", &kGps},
    {"GPSDestLongitude", &kGps},
};

constexpr Property kAuxProperties[] = {{"Lens", &kText}, {"SerialNumber", &kText}};

// The namespace identifies a schema; the prefix is the usual one, and a packet may bind another to
// the same namespace, as the tests do with xap for the xmp schema. Namespaces and prefixes must
// each be unique, and a property array without a row here cannot be found.
constexpr Schema kSchemas[] = {
    {kDc, "dc", kDcProperties},
    {kXmp, "xmp", kXmpProperties},
    {kXmpRights, "xmpRights", kXmpRightsProperties},
    {kXmpMM, "xmpMM", kXmpMMProperties},
    {kXmpBJ, "xmpBJ", kXmpBJProperties},
    {kXmpTPg, "xmpTPg", kXmpTPgProperties},
    {kXmpDM, "xmpDM", kXmpDMProperties},
    {kPdf, "pdf", kPdfProperties},
    {kPhotoshop, "photoshop", kPhotoshopProperties},
    {kCrs, "crs", kCrsProperties},
    {kTiff, "tiff", kTiffProperties},
    {kExif, "exif", kExifProperties},
    {kAux, "aux", kAuxProperties},
};

}  // namespace

// The span refers to a constant array, so it stays valid for the whole run, and so do pointers
// taken from it. Callers can keep a Schema pointer without owning anything.
std::span<const Schema> schemas() { return kSchemas; }
// Gives the list of structures for going through them by name; checking a value follows the
// pointers in the ValueTypes instead.
std::span<const StructType> structure_types() { return kStructTypes; }

}  // namespace dovel_preflight::xmp_types

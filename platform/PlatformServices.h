#pragma once

class FileFinder;
class EarlierRuns;
class FileSystem;
class FrameIndex;
class ImageConverter;
class ImageDecoder;
class Notifier;
class RunCatalogue;
class ScreenGrabber;
class TextReading;
class TextSearch;

// What the windows need from the platform, handed to them at construction.
struct PlatformServices {
    ScreenGrabber& grabber;
    ImageConverter& converter;
    FileSystem& files;
    FileFinder& finder;
    ImageDecoder& decoder;
    FrameIndex& index;
    Notifier& notifier;
    EarlierRuns& earlierRuns;
    RunCatalogue& runs;
    TextReading& reading;
    TextSearch& search;
};

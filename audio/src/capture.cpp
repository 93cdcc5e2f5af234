#include "voxlane_audio/capture.hpp"

#include "voxlane_audio/writer.hpp"

#include "voxlane_core/resample.hpp"

namespace voxlane_audio::capture {

namespace {

bool capturable(layer::SampleFormat format) {
    using layer::SampleFormat;
    switch (format) {
        case SampleFormat::F32:
        case SampleFormat::I16:
        case SampleFormat::I32:
        case SampleFormat::U16:
        case SampleFormat::U8: return true;
        default: return false;
    }
}

}  // namespace

std::string to_string(const CaptureEvent& event) {
    switch (event.kind) {
        case CaptureEvent::Kind::StreamInvalidated: return "StreamInvalidated";
        case CaptureEvent::Kind::DeviceChanged: return "DeviceChanged";
        case CaptureEvent::Kind::DeviceNotAvailable: return "DeviceNotAvailable";
        case CaptureEvent::Kind::Error: return fmt::format("Error({})", event.message);
    }
    return "Error";
}

std::size_t ring_capacity(std::uint32_t sample_rate) {
    return sample_rate == 0 ? 1 : 2 * static_cast<std::size_t>(sample_rate);
}

EventReporter::EventReporter(channel::Sender<CaptureEvent> sender, std::shared_ptr<stats::Counters> counters)
    : sender_(std::move(sender)), counters_(std::move(counters)) {}

void EventReporter::report(const layer::StreamError& error) const {
    using layer::StreamErrorKind;
    switch (error.kind) {
        case StreamErrorKind::StreamInvalidated: sender_.try_send(CaptureEvent::stream_invalidated()); return;
        case StreamErrorKind::DeviceChanged: sender_.try_send(CaptureEvent::device_changed()); return;
        case StreamErrorKind::DeviceNotAvailable: sender_.try_send(CaptureEvent::device_not_available()); return;
        case StreamErrorKind::BufferXrun: counters_->xruns.fetch_add(1, std::memory_order_relaxed); return;
        case StreamErrorKind::Other: sender_.try_send(CaptureEvent::error(error.text())); return;
    }
}

Capture::Capture(std::optional<Events> events, device::DeviceInfo info, std::unique_ptr<layer::Stream> stream,
                 std::shared_ptr<stats::Counters> counters, std::optional<Samples> samples)
    : events_(std::move(events)),
      info_(std::move(info)),
      counters_(std::move(counters)),
      samples_(std::move(samples)),
      stream_(std::move(stream)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
    if (this != &other) {
        stream_.reset();
        events_ = std::move(other.events_);
        info_ = std::move(other.info_);
        counters_ = std::move(other.counters_);
        samples_ = std::move(other.samples_);
        stream_ = std::move(other.stream_);
    }
    return *this;
}

Capture::~Capture() { stream_.reset(); }

tl::expected<Capture, error::Error> Capture::start(const std::optional<device::DeviceId>& id) {
    return start(*layer::default_host(), id);
}

tl::expected<Capture, error::Error> Capture::start(const layer::Host& host, const std::optional<device::DeviceId>& id) {
    auto device = device::find_input(host, id);
    if (!device) return tl::unexpected(device.error());

    auto config = (*device)->default_input_config();
    if (!config) return tl::unexpected(error::Error::stream(config.error()));
    if (!capturable(config->format)) {
        return tl::unexpected(error::Error::unsupported_format(std::string(layer::name_of(config->format))));
    }

    // Rates our resampler is slow with are recorded at a standard rate that
    // the sound server converts to; the description then tells the rate the
    // samples really come at.
    config->sample_rate = voxlane_core::resample::capture_rate(config->sample_rate);

    auto info = device::info_of(host, **device, *config, device::default_identity(host));
    if (!info) return tl::unexpected(error::Error::stream("the device's id cannot be read"));

    auto [producer, consumer] = ring::make_ring(ring_capacity(config->sample_rate));
    auto counters = std::make_shared<stats::Counters>();
    auto writer = std::make_shared<writer::MonoWriter>(std::move(producer), counters, config->channels);
    auto [sender, receiver] = channel::bounded<CaptureEvent>(event_capacity);
    auto reporter = std::make_shared<EventReporter>(std::move(sender), counters);

    auto stream = (*device)->build_input_stream(
        *config, [writer](const layer::InputData& data) { writer->write(data); },
        [reporter](const layer::StreamError& error) { reporter->report(error); });
    if (!stream) return tl::unexpected(error::Error::stream(stream.error()));
    if (auto played = (*stream)->play(); !played) return tl::unexpected(error::Error::stream(played.error()));

    return Capture(std::move(receiver), std::move(*info), std::move(*stream), std::move(counters), std::move(consumer));
}

}  // namespace voxlane_audio::capture

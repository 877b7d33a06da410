#include "adapters/duration_estimate/duration_estimate.hpp"

#include "duration_estimator_script.hpp"

namespace vd::adapters::duration_estimate {

const char* const kWorkerScript = generated::kDurationEstimatorScript;
const char* const kSharedModuleScript = generated::kSpeakerAudioScript;

}  // namespace vd::adapters::duration_estimate

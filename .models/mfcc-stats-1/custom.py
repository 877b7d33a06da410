# mfcc-stats-1 has no custom layers.

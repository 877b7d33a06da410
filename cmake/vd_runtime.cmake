# Lays out the speaker runtime of the bundle (cmake -P; VD_SOURCE_DIR, VD_RUNTIME_DIR): the
# checkout's workers and models, an interpreter entry that runs Debian's python3, and
# runtime-manifest.json with the SHA-256 of every model file and worker, which the engine
# checks before any of them runs.
#
#   python/bin/python3.11                        -> /usr/bin/python3 (a script: the engine accepts
#                                                   only a regular file of the user's own)
#   speaker_embedder.py, community_diarizer.py, echo_canceller.py    workers/speaker
#   speaker_audio.py (the module the workers share)                   workers/speaker
#   community-1/{config.yaml,README.md}                               .models/community-1
#   model/{hyperparams.yaml,embedding_model.ckpt,README.md,custom.py} .models/mfcc-stats-1

set(runtime "${VD_RUNTIME_DIR}")
set(staging "${VD_RUNTIME_DIR}.new")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}/python/bin" "${staging}/community-1" "${staging}/model")

function(put source relative)
  configure_file("${source}" "${staging}/${relative}" COPYONLY)
  file(CHMOD "${staging}/${relative}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(WRITE "${staging}/python/bin/python3.11" "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n")
file(CHMOD "${staging}/python/bin/python3.11" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(worker speaker_embedder.py community_diarizer.py echo_canceller.py speaker_audio.py)
  put("${VD_SOURCE_DIR}/workers/speaker/${worker}" "${worker}")
endforeach()
foreach(name config.yaml README.md)
  put("${VD_SOURCE_DIR}/.models/community-1/${name}" "community-1/${name}")
endforeach()
foreach(name hyperparams.yaml embedding_model.ckpt README.md custom.py)
  put("${VD_SOURCE_DIR}/.models/mfcc-stats-1/${name}" "model/${name}")
endforeach()

function(digest relative out)
  file(SHA256 "${staging}/${relative}" sum)
  set(${out} "${sum}" PARENT_SCOPE)
endfunction()
digest(community-1/README.md community_readme)
digest(community-1/config.yaml community_config)
digest(community_diarizer.py community_worker)
digest(model/custom.py custom)
digest(model/README.md model_readme)
digest(model/embedding_model.ckpt model_ckpt)
digest(model/hyperparams.yaml model_hyperparams)
digest(speaker_audio.py shared_module)
digest(speaker_embedder.py worker)

# Keys in ascending order, as the engine's own writer orders them.
file(WRITE "${staging}/runtime-manifest.json"
  "{\"community_model\":{\"files\":{\"README.md\":\"${community_readme}\",\"config.yaml\":\"${community_config}\"}},"
  "\"community_worker_sha256\":\"${community_worker}\",\"custom_sha256\":\"${custom}\","
  "\"model\":{\"files\":{\"README.md\":\"${model_readme}\",\"embedding_model.ckpt\":\"${model_ckpt}\","
  "\"hyperparams.yaml\":\"${model_hyperparams}\"}},\"speaker_audio_sha256\":\"${shared_module}\","
  "\"worker_sha256\":\"${worker}\"}\n")
file(CHMOD "${staging}/runtime-manifest.json" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The whole folder replaces the old one, so a removed file does not linger.
file(REMOVE_RECURSE "${runtime}")
file(RENAME "${staging}" "${runtime}")

import { Pause, Play } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Api, errorText } from "../api";
import { useTexts } from "../store";
import { IconButton } from "../widgets/IconButton";

interface Loaded {
  audio: HTMLAudioElement;
  url: string;
}

/** Plays a take's recording; the bytes are fetched on the first play only. */
export function RecordingPlayer({ takeId }: { takeId: string }) {
  const t = useTexts();
  const [playing, setPlaying] = useState(false);
  const loaded = useRef<Loaded | null>(null);
  // Set from a click until its audio plays or fails: a second click meanwhile
  // would fetch the bytes again and play a second copy, which Pause never stops.
  const starting = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const current = loaded.current;
      loaded.current = null;
      if (current) {
        current.audio.pause();
        URL.revokeObjectURL(current.url);
      }
    };
  }, []);

  const load = async (): Promise<HTMLAudioElement | null> => {
    if (loaded.current) return loaded.current.audio;
    const bytes = await Api.recordingAudio(takeId);
    // Gone while the bytes were on their way: nothing to keep them for.
    if (!mounted.current) return null;
    const url = URL.createObjectURL(
      new Blob([bytes as BlobPart], { type: "audio/wav" }),
    );
    const audio = new Audio(url);
    audio.addEventListener("ended", () => setPlaying(false));
    loaded.current = { audio, url };
    return audio;
  };

  const toggle = async () => {
    if (playing) {
      loaded.current?.audio.pause();
      setPlaying(false);
      return;
    }
    if (starting.current) return;
    starting.current = true;
    try {
      const audio = await load();
      if (!audio) return;
      await audio.play();
      if (mounted.current) setPlaying(true);
    } catch (failure) {
      if (mounted.current) setPlaying(false);
      toast.error(errorText(failure));
    } finally {
      starting.current = false;
    }
  };

  return (
    <IconButton
      label={playing ? t.history.pause : t.history.play}
      data-playing={playing}
      onClick={() => void toggle()}
      icon={
        playing ? <Pause aria-hidden="true" /> : <Play aria-hidden="true" />
      }
    />
  );
}

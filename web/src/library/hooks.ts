// Small hooks the library screens share: a value settled for a while, a marker that calls when it
// comes near the view, a marker that says when the page scrolled past it, and adding a music folder
// from an empty screen.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { commandErrorText, libraryAddFolder } from "../native/commands";
import { toast } from "../services/toast";

/** The value once it stopped changing for `ms` milliseconds. */
export function useSettled<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

/** A ref for a marker element; `onNear` runs when it comes within `margin` pixels below the view. */
export function useNearView(onNear: () => void, enabled: boolean, margin: number) {
  const marker = useRef<HTMLDivElement>(null);
  const latest = useRef(onNear);
  latest.current = onNear;
  useEffect(() => {
    const element = marker.current;
    if (!enabled || !element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) latest.current();
      },
      { rootMargin: `0px 0px ${margin}px 0px` },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [enabled, margin]);
  return marker;
}

/** A ref for a marker element, and whether the page has scrolled it out of view above the window. */
export function useScrolledPast() {
  const marker = useRef<HTMLDivElement>(null);
  const [past, setPast] = useState(false);
  useEffect(() => {
    const element = marker.current;
    if (!element) return;
    const observer = new IntersectionObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) setPast(!entry.isIntersecting && entry.boundingClientRect.top < 0);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { marker, past };
}

/** "Add a folder": runs the folder picker; a folder added refreshes every cached answer. */
export function useAddFolder() {
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const add = async () => {
    setBusy(true);
    try {
      const folder = await libraryAddFolder();
      if (folder) await client.invalidateQueries();
    } catch (failure) {
      toast(commandErrorText(failure), "error");
    } finally {
      setBusy(false);
    }
  };
  return { add, busy };
}

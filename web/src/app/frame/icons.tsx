// The frame's icons by name.
import {
  ArrowLeft,
  ArrowRight,
  Compass,
  Disc3,
  Heart,
  Home,
  ListMusic,
  Mic2,
  Music,
  RefreshCw,
  Settings,
  Sparkles,
  Upload,
  UserRound,
  Wand2,
  Users,
  Usb,
  type LucideIcon,
} from "lucide-react";

const ICONS: Record<string, LucideIcon> = {
  home: Home,
  albums: Disc3,
  artists: Mic2,
  playlists: ListMusic,
  songs: Music,
  "for-you": Sparkles,
  browse: Compass,
  wishlist: Heart,
  following: Users,
  upload: Upload,
  rip: Disc3,
  "clean-up": Wand2,
  sync: Usb,
  convert: RefreshCw,
  settings: Settings,
  account: UserRound,
  back: ArrowLeft,
  forward: ArrowRight,
};

export function Icon({ name, size = 18 }: { name: string; size?: number }) {
  const Shape = ICONS[name] ?? Music;
  return <Shape aria-hidden="true" size={size} />;
}
